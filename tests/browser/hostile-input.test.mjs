// Markup and script from every outside place that puts text into a page (the typed edit texts, the
// service value, a SOAP Fault's string, the command path, the session cookie) show as plain text:
// no element, handler or script of theirs appears or runs, and no dialog shows but the expected alert.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { MOUNT, UserPage, faultReply, isSubmission, startFakePeer, useServers, xmlEscape } from './support.mjs';

const servers = useServers(startFakePeer);

afterEach(() => servers.peer.answerWith(null));

// Each would show a dialog, set window.hostile or add an element if the page took it for markup or code.
const HOSTILE = [
  { name: 'attribute break-out with an error handler', text: '"><img src=x onerror=alert(1)>' },
  { name: 'single-quoted attribute break-out', text: "' autofocus onfocus='window.hostile=1' x='" },
  { name: 'end of a script element', text: '</script><script>alert(2)</script>' },
  { name: 'single-quoted string break-out', text: "'; alert(3); '" },
  { name: 'escaped double-quoted string break-out', text: '\\"; alert(4); //' },
  { name: 'line and paragraph separators', text: 'one\u2028two\u2029three' },
  { name: 'markup that sets a flag', text: '<svg onload="window.hostile=2"></svg><script>window.hostile=3</script>' },
  { name: 'comment, CDATA and references', text: '<!-- c --><![CDATA[ d ]]>&lt;&#60;&amp;' },
];

// Every element by tag and id, with any event-handler attribute it carries: an injected element or
// handler changes it.
const shapeOf = (page) => page.evaluate(() => [...document.querySelectorAll('*')].map((e) =>
  [e.tagName, e.id, ...e.getAttributeNames().filter((n) => n.startsWith('on'))].join(' ')));

// The page's source as sent: an input with "<" or ">" never appears in it as it is (in text, in an
// attribute or in a script alike).
function assertEscaped(source, text, label) {
  if (/[<>]/.test(text)) assert.ok(!source.includes(text), `${label}: written into the source as it is`);
}

// Presses a button and gives back the source of the page sent back.
async function pressAndRead(user, id) {
  const answered = user.page.waitForResponse((r) => isSubmission(r.request()));
  await user.press(id);
  return (await answered).text();
}

// Waits until nothing is loading any more (an injected image would fail only then), then checks that
// nothing of the input ran or was built into the page.
async function assertInert(user, shape, label) {
  await user.page.waitForLoadState('networkidle');
  assert.equal(await user.page.evaluate(() => window.hostile), undefined, `${label}: no script of the input ran`);
  assert.deepEqual(await shapeOf(user.page), shape, `${label}: no element or handler was injected`);
  // An error page's own status is logged as a failed load; anything else would come from the input.
  const own = [`(${user.page.url()})`, `(${new URL('/favicon.ico', user.page.url())})`];
  const errors = user.errors.splice(0).filter((e) => !own.some((url) => e.endsWith(url)));
  assert.deepEqual(errors, [], `${label}: no script error or stray request`);
}

test('typed texts and the service value that GetValue brings back show exactly and never run', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    await user.fill('WebEdit1', 'plain');
    await user.press('WebButton2');
    const shape = await shapeOf(user.page);
    for (const c of HOSTILE) {
      await user.fill('WebEdit1', c.text);
      await user.fill('WebEdit2', c.text);
      await user.fill('WebEdit3', 'other');
      assertEscaped(await pressAndRead(user, 'WebButton2'), c.text, c.name);   // SetValue, section 1
      assert.deepEqual(await user.texts(), [c.text, c.text, 'other'], `${c.name}: typed texts come back`);
      assert.equal(servers.peer.value, c.text, `${c.name}: sent to the service exactly`);
      await assertInert(user, shape, `${c.name}, typed`);

      assertEscaped(await pressAndRead(user, 'WebButton5'), c.text, c.name);   // GetValue, section 3
      assert.deepEqual(await user.texts(), [c.text, c.text, c.text], `${c.name}: the service value is shown`);
      await assertInert(user, shape, `${c.name}, from the service`);
    }
    assert.deepEqual(user.alerts, [], 'no dialog at all');
  } finally {
    await context.close();
  }
});

test("a SOAP Fault's string is the alert's exact text and nothing of it runs", async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const pressFailing = async (faultstring) => {
      servers.peer.answerWith(() => faultReply(xmlEscape(faultstring)));
      const shown = user.alerts.length;
      await user.fill('WebEdit1', 'kept');
      assertEscaped(await pressAndRead(user, 'WebButton1'), faultstring, faultstring);   // GetValue, section 1
      return (await user.alertCount(shown + 1)).at(-1);
    };
    assert.equal(await pressFailing('plain'), 'plain');
    const shape = await shapeOf(user.page);                 // a page that carries an alert
    for (const c of HOSTILE) {
      const shown = user.alerts.length;
      assert.equal(await pressFailing(c.text), c.text, c.name);
      await assertInert(user, shape, c.name);
      assert.equal(user.alerts.length, shown + 1, `${c.name}: only the expected alert`);
      assert.deepEqual(await user.texts(), ['kept', '', ''], c.name);
    }
  } finally {
    await context.close();
  }
});

test('markup in the command path shows as text on the error page', async () => {
  // The command is the path up to its first slash, and the error names it in capitals.
  const paths = ['"><img src=x onerror=alert(1)>', '<svg onload=alert(1)>', "'; alert(3); '",
    '<script>alert(2)<%2Fscript>', '<b>bold'];
  const context = await servers.browser.newContext();
  try {
    const user = new UserPage(await context.newPage());
    const visit = async (rest) => {
      const response = await user.page.goto(`${servers.host.origin}${MOUNT}/${rest}`);
      assert.equal(response.status(), 500, rest);
      const command = decodeURIComponent(rest).split('/')[0].toUpperCase();
      assertEscaped(await response.text(), command, rest);
      return user.page.locator('body').innerText();
    };
    assert.ok((await visit('plain')).includes('Unrecognized Command: : PLAIN:'));
    const shape = await shapeOf(user.page);
    user.errors.splice(0);                                  // its own failed loads
    for (const rest of paths) {
      const command = decodeURIComponent(rest).split('/')[0];
      const text = await visit(rest);
      assert.ok(text.includes(`Unrecognized Command: : ${command.toUpperCase()}:`), `${rest}: ${text}`);
      await assertInert(user, shape, rest);
    }
    assert.deepEqual(user.alerts, []);
  } finally {
    await context.close();
  }
});

test('markup in the session cookie shows as text on the error page', async () => {
  // The refusal names the key's part before its first "-".
  const keys = ['"><img src=x onerror=alert(1)>', '<svg onload=alert(1)>-1', '</p><script>alert(2)</script>'];
  const context = await servers.browser.newContext();
  try {
    const user = new UserPage(await context.newPage());
    const pressWithKey = async (key) => {
      await user.page.goto(servers.host.startUrl);        // a live session, then its key replaced
      await user.ready();
      const [session] = (await context.cookies()).filter((c) => c.name === 'MSSESSION');
      await context.addCookies([{ ...session, value: key }]);
      assert.deepEqual((await context.cookies()).filter((c) => c.name === 'MSSESSION').map((c) => c.value), [key]);
      const answered = user.page.waitForResponse((r) => r.request().method() === 'POST');
      await user.page.locator('#WebButton1').click();
      const response = await answered;
      assert.equal(response.status(), 500, key);
      assertEscaped(await response.text(), key.split('-')[0], key);
      await user.page.waitForLoadState('load');
      return user.page.locator('body').innerText();
    };
    assert.ok((await pressWithKey('plain')).includes('Resource plain not found.'));
    const shape = await shapeOf(user.page);
    const calls = servers.peer.requests.length;
    for (const key of keys) {
      const text = await pressWithKey(key);
      assert.ok(text.includes(`Resource ${key.split('-')[0]} not found.`), `${key}: ${text}`);
      await assertInert(user, shape, key);
    }
    assert.equal(servers.peer.requests.length, calls, 'no call was made');
    assert.deepEqual(user.alerts, []);
  } finally {
    await context.close();
  }
});
