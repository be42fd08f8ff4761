// The session seen from the browser: a press on a page from the history is resynced, and a browser
// that refuses cookies is told so on its first press.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  UserPage, isSubmission, launchCookieBlockingContext, startFakePeer, useServers,
} from './support.mjs';

const servers = useServers(startFakePeer);

const RESYNC = 'You have attempted to post or refresh data from a page that  depends on information that is no ' +
  'longer available to the server application.\n\nYour attempted changes will be ignored. You will now be ' +
  'resynced to the current place in the application.';

const pageNumber = (page) => page.evaluate(() => document.querySelector('#msForm [name="msPage"]').value);

async function sessionCookies(context) {
  return (await context.cookies()).map((c) => `${c.name}=${c.value}`).sort();
}

// Presses SetValue in section 1 with the texts given, one page per text.
async function movePages(user, texts) {
  for (const text of texts) {
    await user.fill('WebEdit1', text);
    await user.press('WebButton2');
  }
}

test("the browser's Back is undone at once: session, texts and service stay as they were", async () => {
  const cases = [
    { name: 'back from the third page', texts: ['first', 'current'] },
    { name: 'back to the first page', texts: ['current'] },
  ];
  for (const c of cases) {
    const context = await servers.browser.newContext();
    try {
      const user = await UserPage.open(context, servers.host);
      await movePages(user, c.texts);
      const current = await pageNumber(user.page);
      const cookies = await sessionCookies(context);
      const calls = servers.peer.requests.length;

      await user.page.goBack({ waitUntil: 'commit' });
      await user.settleInHistory();
      assert.equal(await pageNumber(user.page), current, `${c.name}: back on the current page`);
      assert.deepEqual(await user.texts(), ['current', '', ''], c.name);
      assert.deepEqual(await sessionCookies(context), cookies, `${c.name}: still the same session`);
      assert.deepEqual(servers.peer.requests.slice(calls).map((r) => r.operation), [], `${c.name}: nothing was sent again`);
      assert.deepEqual(user.alerts, [], c.name);
    } finally {
      await context.close();
    }
  }
});

test('a submission from a page that is no longer current gets the current page and the resync alert', async () => {
  const cases = [
    // Going back sends the old page's submission again, and the page sent back goes forward at
    // once, sending the next old one: each is answered with the current page and the alert, which
    // only the page that stays shows (an alert opened while the browser goes forward held it up).
    { name: 'Back, in a browser that keeps no copy of pages', act: async (user, context) => {
      const cdp = await context.newCDPSession(user.page);
      await cdp.send('Network.enable');
      await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
      await user.page.goBack({ waitUntil: 'commit' });
    } },
    { name: 'the same submission repeated (reload)', thenPress: true,
      act: (user) => user.page.reload({ waitUntil: 'commit' }) },
  ];
  for (const c of cases) {
    const context = await servers.browser.newContext();
    try {
      const user = await UserPage.open(context, servers.host);
      await movePages(user, ['first', 'current']);
      const current = await pageNumber(user.page);
      const calls = servers.peer.requests.length;
      const submitted = user.submissions.length;

      await c.act(user, context);
      await user.alertCount(1);
      await user.page.waitForFunction((n) => document.readyState === 'complete' &&
        document.querySelector('#msForm [name="msPage"]')?.value === n, current, { timeout: 15000 });
      assert.ok(user.submissions.length > submitted, `${c.name}: the outdated page was sent`);
      assert.deepEqual(user.alerts, [RESYNC], `${c.name}: one alert, on the page that stays`);
      assert.deepEqual(await user.texts(), ['current', '', ''], `${c.name}: the current page`);
      assert.equal(servers.peer.requests.length, calls, `${c.name}: no handler ran`);

      if (c.thenPress) {
        await user.settleInHistory();
        await user.fill('WebEdit2', 'after');
        await user.press('WebButton4');                     // the current page works normally again
        assert.deepEqual(servers.peer.requests.slice(calls).map((r) => [r.operation, r.value]), [['SetValue', 'after']]);
        assert.deepEqual(user.alerts, [RESYNC], `${c.name}: no further alert`);
      }
      assert.deepEqual(user.errors, [], c.name);
    } finally {
      await context.close();
    }
  }
});

test('a browser that blocks cookies is told so on its first press', async () => {
  const blocking = await launchCookieBlockingContext();
  try {
    assert.deepEqual(await blocking.context.cookies(), []);
    const user = await UserPage.open(blocking.context, servers.host);
    assert.deepEqual(await blocking.context.cookies(), [], 'the profile really refuses cookies');

    const calls = servers.peer.requests.length;
    const answered = user.page.waitForResponse((r) => isSubmission(r.request()));
    await user.fill('WebEdit1', 'never sent');
    await user.page.locator('#WebButton1').click();
    const response = await answered;
    await user.page.waitForLoadState('load');
    assert.equal(response.status(), 200);
    const text = await user.page.locator('body').innerText();
    assert.ok(text.includes('Your browser does not seem to support cookies or they are disactivated'), text);
    assert.equal(servers.peer.requests.length, calls, 'no call was made');
  } finally {
    await blocking.close();
  }
});
