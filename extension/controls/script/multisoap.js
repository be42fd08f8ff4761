// The page's browser side: the lock layer while loading and after a press (as the page's lock
// settings on the form say), one submission per page, links opening new windows, and the
// server's alert (the body's data-ms-alert) shown once after load. Nothing on the page runs inline:
// every handler is attached here.
(function () {
  "use strict";

  var LOCK_ID = "msLock";
  var ALERT_ATTRIBUTE = "data-ms-alert";
  var LOCK_STYLE = "position:fixed;inset:0;z-index:2147483647;background:transparent";
  var loaded = false;
  var submitting = false;

  function removeLock() {
    var layer = document.getElementById(LOCK_ID);
    if (layer && layer.parentNode) layer.parentNode.removeChild(layer);
    document.body.style.cursor = "";
  }

  function showLock() {
    var layer = document.getElementById(LOCK_ID);
    if (!layer) {
      layer = document.createElement("div");
      layer.id = LOCK_ID;
      layer.setAttribute("style", LOCK_STYLE);
      document.body.appendChild(layer);
    }
    layer.style.cursor = "wait";
    document.body.style.cursor = "wait";
  }

  // The page's lock settings, written on the form; true unless the form says "false".
  function pageSetting(name) {
    var form = document.getElementById("msForm");
    return !form || form.getAttribute(name) !== "false";
  }

  function submitPage(button) {
    if (submitting) return;
    var form = document.getElementById("msForm");
    if (!form) return;
    submitting = true;
    if (pageSetting("data-ms-lock-on-submit")) showLock();
    else document.body.style.cursor = "wait";
    form.elements.msButton.value = button.id;
    form.elements.msWidth.value = String(document.documentElement.clientWidth);
    form.elements.msHeight.value = String(document.documentElement.clientHeight);
    form.submit();
  }

  function openWindow(link) {
    window.open(link.href, link.getAttribute("data-ms-window-name") || "", link.getAttribute("data-ms-window"));
  }

  // Delegated, so it is in place before the body has been parsed; keyboard activation arrives
  // here as a click too, and is ignored while a submission is under way, and while the page is
  // loading unless it is not to be locked then.
  document.addEventListener("click", function (event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var link = target.closest("a[data-ms-window]");
    var button = link ? null : target.closest('#msForm input[type="button"]');
    if (!link && !button) return;
    event.preventDefault();
    if (submitting || (!loaded && pageSetting("data-ms-lock-until-loaded"))) return;
    if (link) openWindow(link);
    else submitPage(button);
  }, true);

  // Only the buttons submit the page: the form never submits itself (Enter in an edit box).
  document.addEventListener("submit", function (event) {
    if (event.target instanceof Element && event.target.id === "msForm") event.preventDefault();
  }, true);

  // The server wrote the text without carriage returns; it is shown once, then forgotten.
  function showAlert() {
    var body = document.body;
    if (!body || !body.hasAttribute(ALERT_ATTRIBUTE)) return;
    var message = body.getAttribute(ALERT_ATTRIBUTE);
    body.removeAttribute(ALERT_ATTRIBUTE);
    window.alert(message);
  }

  // Whether the history holds a later page, where a browser can tell.
  function leavingForward() {
    return !!(window.navigation && window.navigation.canGoForward);
  }

  window.addEventListener("load", function () {
    loaded = true;
    removeLock();
    // No way back: a step back in the history is undone at once. A page that goes forward leaves
    // the alert to the page that stays: an alert opened while the browser leaves can hold it up.
    var leaving = leavingForward();
    window.history.forward();
    if (!leaving) window.setTimeout(showAlert, 0);
  });

  // A page brought back from the browser's page cache is live again, but still no way back.
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted) return;
    submitting = false;
    loaded = true;
    removeLock();
    window.history.forward();
  });
})();
