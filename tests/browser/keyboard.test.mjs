// The page without a mouse: every control reached by Tab shows that it has the focus, a focused button
// pressed with Enter or Space submits the page once, and a focused link opens its window with Enter.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { UserPage, startFakePeer, useServers } from './support.mjs';

const servers = useServers(startFakePeer);

afterEach(() => {
  servers.peer.release();
});

const CONTROLS = ['WebButton1', 'WebButton3', 'WebButton5', 'WebButton2', 'WebButton4', 'WebButton6',
  'WebEdit1', 'WebEdit2', 'WebEdit3', 'WebURL1', 'WebURL2', 'WebURL3'];

const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

// Presses Tab until the control has the focus, as a user would.
async function tabTo(page, id) {
  for (let i = 0; i <= CONTROLS.length; i++) {
    if (await activeId(page) === id) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${id}`);
}

// The control and a few pixels round it, where a focus ring is drawn.
async function shot(page, id) {
  const box = await page.locator(`#${id}`).boundingBox();
  return page.screenshot({ clip: { x: box.x - 4, y: box.y - 4, width: box.width + 8, height: box.height + 8 } });
}

test('every control reached by Tab looks different while it has the focus', async () => {
  const context = await servers.browser.newContext({ viewport: { width: 900, height: 600 } });
  try {
    const user = await UserPage.open(context, servers.host);
    const focused = {};
    for (let i = 0; i < CONTROLS.length; i++) {
      await user.page.keyboard.press('Tab');
      const id = await activeId(user.page);
      assert.ok(CONTROLS.includes(id), `Tab ${i + 1} reached a control (${id})`);
      focused[id] = await shot(user.page, id);
    }
    assert.deepEqual(Object.keys(focused).sort(), [...CONTROLS].sort(), 'Tab reached every control');
    await user.page.evaluate(() => document.activeElement.blur());
    for (const id of CONTROLS) {
      assert.ok(!focused[id].equals(await shot(user.page, id)), `${id} shows a focus indicator`);
    }
  } finally {
    await context.close();
  }
});

test('a focused button pressed with Enter or Space submits the page once, as a click does', async () => {
  // Enter is held down, so that the key repeats; further presses come while the submission is under way.
  const cases = [
    { key: 'Enter', button: 'WebButton3', operation: 'GetValue', texts: ['one', 'from service', 'three'] },
    { key: 'Space', button: 'WebButton6', operation: 'SetValue', texts: ['one', 'two', 'three'] },
  ];
  for (const c of cases) {
    const context = await servers.browser.newContext();
    try {
      const user = await UserPage.open(context, servers.host);
      await user.fill('WebEdit1', 'one');
      await user.fill('WebEdit2', 'two');
      await user.fill('WebEdit3', 'three');
      servers.peer.value = 'from service';
      await user.page.evaluate(() => document.activeElement.blur());
      await tabTo(user.page, c.button);

      const calls = servers.peer.requests.length;
      servers.peer.hold();
      const loaded = user.page.waitForEvent('load');
      await user.page.keyboard.down(c.key);
      if (c.key === 'Enter') {
        await user.page.keyboard.down(c.key);
        await user.page.keyboard.down(c.key);
      }
      await user.page.keyboard.up(c.key);
      await servers.peer.waitForRequests(calls + 1);
      await user.page.keyboard.press(c.key);
      await user.page.keyboard.press('Enter');

      servers.peer.release();
      await loaded;
      await user.ready();
      assert.deepEqual(user.submissions.map((s) => s.msButton), [c.button], `${c.key}: one submission`);
      assert.deepEqual(servers.peer.requests.slice(calls).map((r) => r.operation), [c.operation], `${c.key}: one call`);
      assert.deepEqual(await user.texts(), c.texts, c.key);
      if (c.operation === 'SetValue') assert.equal(servers.peer.value, 'three');
      assert.deepEqual(user.errors, []);
    } finally {
      await context.close();
    }
  }
});

test('a focused link opens a new window on its URL with each Enter and leaves the page as it was', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    let navigations = 0;
    user.page.on('framenavigated', (f) => { if (f === user.page.mainFrame()) navigations++; });
    await user.fill('WebEdit2', 'kept');
    await user.page.evaluate(() => document.activeElement.blur());
    await tabTo(user.page, 'WebURL2');
    const popups = [];
    for (let i = 0; i < 2; i++) {
      const popup = user.page.waitForEvent('popup');
      await user.page.keyboard.press('Enter');
      popups.push(await popup);
      await popups[i].waitForLoadState('load');
      assert.equal(popups[i].url(), servers.host.endpoints[1]);
    }
    assert.notEqual(popups[0], popups[1], 'each Enter opened another window');
    assert.equal(await activeId(user.page), 'WebURL2', 'the link keeps the focus');
    assert.equal(navigations, 0, 'the page did not navigate');
    assert.deepEqual(user.submissions, []);
    assert.deepEqual(await user.texts(), ['', 'kept', '']);
  } finally {
    await context.close();
  }
});
