// A link click opens one more bare window on the endpoint URL and leaves the page as it was.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UserPage, useServers } from './support.mjs';

const servers = useServers();

test('each link click opens one new bare window on the endpoint URL and leaves the page untouched', async () => {
  const context = await servers.browser.newContext();
  // Keeps what the page asks of window.open; the call itself goes through unchanged.
  await context.addInitScript(() => {
    const open = window.open;
    window.openCalls = [];
    window.open = function (...args) {
      window.openCalls.push(args.map((a) => (a === undefined ? null : String(a))));
      return open.apply(this, args);
    };
  });
  try {
    const user = await UserPage.open(context, servers.host);
    const startUrl = user.page.url();
    let navigations = 0;
    user.page.on('framenavigated', (f) => { if (f === user.page.mainFrame()) navigations++; });
    await user.fill('WebEdit1', 'one');
    await user.fill('WebEdit3', 'three');

    const clicks = [['WebURL1', 0], ['WebURL1', 0], ['WebURL3', 2], ['WebURL2', 1]];
    const popups = [];
    for (const [id, section] of clicks) {
      const popupEvent = user.page.waitForEvent('popup');
      await user.page.locator(`#${id}`).click();
      const popup = await popupEvent;
      await popup.waitForLoadState('load');
      popups.push(popup);
      assert.equal(popup.url(), servers.host.endpoints[section], `${id} opens its endpoint URL`);
      const bars = await popup.evaluate(() => [window.toolbar.visible, window.menubar.visible, window.locationbar.visible]);
      assert.deepEqual(bars, [false, false, false], `${id}: no toolbar, menu bar or address bar`);
    }
    assert.equal(new Set(popups).size, clicks.length, 'every click opened another window');
    assert.equal(context.pages().length, 1 + clicks.length);
    assert.deepEqual(await user.page.evaluate(() => [window.toolbar.visible, window.locationbar.visible]), [true, true],
      'the page itself is a normal window');

    const calls = await user.page.evaluate(() => window.openCalls);
    assert.equal(calls.length, clicks.length);
    for (const [url, name, features] of calls) {
      const asked = Object.fromEntries(features.split(',').map((f) => f.trim().toLowerCase().split('=')));
      assert.equal(name, '', 'an unnamed window');
      assert.deepEqual([asked.toolbar, asked.menubar, asked.location, asked.scrollbars, asked.resizable],
        ['no', 'no', 'no', 'yes', 'yes'], `features ${features} for ${url}`);
    }

    assert.equal(navigations, 0, 'the page did not navigate');
    assert.equal(user.page.url(), startUrl);
    assert.deepEqual(user.submissions, [], 'nothing was submitted');
    assert.deepEqual(await user.texts(), ['one', '', 'three']);
    await user.ready();                                        // not locked
    await user.press('WebButton2');                            // and the session goes on
    assert.deepEqual(await user.texts(), ['one', '', 'three']);
    assert.deepEqual(user.alerts, []);
  } finally {
    await context.close();
  }
});
