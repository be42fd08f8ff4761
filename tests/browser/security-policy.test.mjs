// Under the extension's content security policy the page, its presses, links and alerts and the error
// page work as before with nothing refused, script that the page did not load from its file is
// refused, and another site cannot put the page in a frame.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  MOUNT, UserPage, faultReply, navigatedFrameUrl, startFakePeer, startOtherSite, useServers,
} from './support.mjs';

const servers = useServers(startFakePeer);
let site;
let framing = '';

before(async () => { site = await startOtherSite((url) => (url.pathname === '/framing' ? framing : null)); });
after(async () => { await site?.stop(); });

const SECURITY_HEADERS = {
  'content-security-policy': "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
    "img-src 'self' data:; frame-ancestors 'none'; form-action 'self'; base-uri 'none'; object-src 'none'",
  'x-frame-options': 'DENY',
  'x-content-type-options': 'nosniff',
  'referrer-policy': 'same-origin',
};

const RESYNC = 'You have attempted to post or refresh data from a page that  depends on information that is no ' +
  'longer available to the server application.\n\nYour attempted changes will be ignored. You will now be ' +
  'resynced to the current place in the application.';

// A context whose pages report every violation of their policy to the test, page script or not.
async function watchedContext() {
  const context = await servers.browser.newContext();
  const violations = [];
  await context.exposeBinding('msReportViolation', (_source, v) => { violations.push(v); });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.msReportViolation({ page: document.URL, directive: e.violatedDirective, blocked: e.blockedURI,
        sample: e.sample });
    }, true);
  });
  return { context, violations };
}

function assertSecurityHeaders(response, label) {
  const headers = response.headers();
  for (const [name, value] of Object.entries(SECURITY_HEADERS)) assert.equal(headers[name], value, `${label}: ${name}`);
}

// Lets a reported violation arrive before the list is read.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 100)));

test('the page, its presses, a link and every alert work under the policy and nothing is refused', async () => {
  const { context, violations } = await watchedContext();
  try {
    const user = new UserPage(await context.newPage());
    const responses = [];
    user.page.on('response', (r) => { if (new URL(r.url()).pathname.startsWith(MOUNT)) responses.push(r); });
    await user.page.goto(servers.host.startUrl);
    await user.ready();

    await user.fill('WebEdit1', 'under the policy');
    await user.press('WebButton2');                                   // SetValue, section 1
    await user.press('WebButton5');                                   // GetValue, section 3
    assert.deepEqual(await user.texts(), ['under the policy', '', 'under the policy']);

    servers.peer.answerWith(() => faultReply('Value &quot;locked&quot;&#13;&#10;second line'));
    await user.press('WebButton3');                                   // a handler's exception
    assert.deepEqual(await user.alertCount(1), ['Value "locked"\nsecond line']);
    servers.peer.answerWith(null);

    await user.page.goto(servers.host.execUrl);                       // an outdated page: resynchronised
    await user.ready();
    assert.deepEqual(await user.alertCount(2), ['Value "locked"\nsecond line', RESYNC]);

    const popup = context.waitForEvent('page');
    await user.page.locator('#WebURL2').click();                      // a link's window
    await (await popup).waitForLoadState('load');

    await user.page.keyboard.press('Tab');                            // Enter in an edit box submits nothing
    await user.page.locator('#WebEdit2').press('Enter');
    await user.press('WebButton1');
    assert.deepEqual(user.submissions.map((s) => s.msButton), ['WebButton2', 'WebButton5', 'WebButton3', 'WebButton1']);
    assert.equal(user.alerts.length, 2, 'each alert once, on its own page');

    await settle(user.page);
    assert.ok(responses.length >= 6);
    for (const r of responses) assertSecurityHeaders(r, new URL(r.url()).pathname);
    assert.deepEqual(violations, [], 'nothing was refused');
    assert.deepEqual(user.errors, []);

    // The policy is in force and this watch would see a refusal: script written into the page is refused.
    const ran = await user.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.msInjected = true;';
      document.body.appendChild(script);
      return window.msInjected === true;
    });
    await settle(user.page);
    assert.equal(ran, false, 'an inline script does not run');
    assert.deepEqual(violations.map((v) => v.directive), ['script-src-elem']);
  } finally {
    await context.close();
  }
});

test('the error pages show under the policy and nothing is refused', async () => {
  const { context, violations } = await watchedContext();
  try {
    const user = new UserPage(await context.newPage());
    const cases = [
      { path: '/nothing', status: 500, text: 'Unrecognized Command: : NOTHING:' },
      { path: '/JS/missing.js', status: 500, text: 'Resource JS/missing.js not found.' },
      { path: '/EXEC', status: 200, text: 'Your browser does not seem to support cookies or they are disactivated' },
    ];
    for (const c of cases) {
      const response = await user.page.goto(`${servers.host.origin}${MOUNT}${c.path}`);
      assert.equal(response.status(), c.status, c.path);
      assertSecurityHeaders(response, c.path);
      assert.ok((await user.page.locator('body').innerText()).includes(c.text), c.path);
      await settle(user.page);
    }
    assert.deepEqual(violations, []);
    // An error page's own status is logged as a failed load, and so is the icon it does not name.
    const origin = servers.host.origin;
    assert.deepEqual(user.errors.filter((e) => !e.endsWith(`(${origin}/favicon.ico)`) && !/status of 500/.test(e)), []);
  } finally {
    await context.close();
  }
});

test('a page of another site cannot put the page or the error page in a frame', async () => {
  const targets = { page: servers.host.startUrl, 'error page': `${servers.host.origin}${MOUNT}/nothing` };
  const shown = { page: 'SOAP URL', 'error page': 'Unrecognized Command' };
  framing = Object.entries(targets)
    .map(([name, url]) => `<iframe name="${name}" src="${url}" width="700" height="500"></iframe>`).join('');
  const context = await servers.browser.newContext();
  try {
    const page = await context.newPage();
    const answered = Object.values(targets).map((url) => page.waitForResponse(url));
    await page.goto(`${site.origin}/framing`);
    const responses = await Promise.all(answered);
    assert.deepEqual(responses.map((r) => r.status()), [200, 500], 'both were answered');
    for (const [name, url] of Object.entries(targets)) {
      const frame = page.frame({ name });
      assert.match(await navigatedFrameUrl(frame), /^chrome-error:/, `${name}: the browser shows its own refusal, not ${url}`);
      assert.ok(!(await frame.locator('body').innerText()).includes(shown[name]), `${name}: nothing of it in the frame`);
      assert.equal(await frame.locator('#WebButton1').count(), 0, name);
    }
  } finally {
    await context.close();
  }
});
