// One press, one submission: the lock layer and the wait cursor while a submission is under way,
// double clicks, Enter in an edit box and clicks on a page that is still loading.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { MOUNT, UserPage, startFakePeer, useServers } from './support.mjs';

const servers = useServers(startFakePeer);

afterEach(() => {
  servers.peer.release();
  servers.peer.answerWith(null);
});

// While a page submission is pending the browser accepts input but runs no evaluation for the
// test, so the page reports what covers it from inside: on F8 it logs, for the centre of each
// control and two corners, whether the lock layer is hit and which cursor shows there.
const PROBE_IDS = ['WebButton1', 'WebEdit2', 'WebURL3', 'WebButton6', 'WebLabel4'];

function installProbe(context) {
  return context.addInitScript((ids) => {
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'F8') return;
      const lock = document.getElementById('msLock');
      const points = ids.map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [id, r.x + r.width / 2, r.y + r.height / 2];
      }).concat([['top left', 2, 2], ['bottom right', innerWidth - 2, innerHeight - 2]]);
      const report = points.map(([where, x, y]) => {
        const el = document.elementFromPoint(x, y);
        return { where, covered: !!lock && !!el && lock.contains(el), cursor: el ? getComputedStyle(el).cursor : null };
      });
      console.log(`probe:${JSON.stringify(report)}`);
    }, true);
  }, PROBE_IDS);
}

async function probe(page) {
  const message = page.waitForEvent('console', (m) => m.text().startsWith('probe:'));
  await page.keyboard.press('F8');
  return JSON.parse((await message).text().slice('probe:'.length));
}

const EVERYWHERE = [...PROBE_IDS, 'top left', 'bottom right'];

test('while a submission is under way the lock layer covers the page, the cursor waits and presses are ignored', async () => {
  const context = await servers.browser.newContext({ viewport: { width: 900, height: 600 } });
  try {
    await installProbe(context);
    const user = await UserPage.open(context, servers.host);
    assert.deepEqual((await probe(user.page)).filter((p) => p.covered), [], 'nothing covers a ready page');
    const targets = await Promise.all(['WebButton1', 'WebButton2', 'WebButton5'].map((id) => user.centre(id)));

    const calls = servers.peer.requests.length;
    servers.peer.value = 'from service';
    servers.peer.hold();
    await user.fill('WebEdit1', 'typed');
    const loaded = user.page.waitForEvent('load');
    await user.page.mouse.click(targets[0].x, targets[0].y);
    await servers.peer.waitForRequests(calls + 1);

    assert.deepEqual(await probe(user.page), EVERYWHERE.map((where) => ({ where, covered: true, cursor: 'wait' })));
    for (const { x, y } of targets) await user.page.mouse.click(x, y);
    await user.page.keyboard.press('Enter');

    servers.peer.release();
    await loaded;
    await user.ready();
    assert.equal(servers.peer.requests.length, calls + 1, 'one SOAP call');
    assert.deepEqual(user.submissions.map((s) => s.msButton), ['WebButton1'], 'one submission');
    assert.equal((await user.texts())[0], 'from service');
    assert.deepEqual((await probe(user.page)).filter((p) => p.covered), [], 'the next page is ready');
  } finally {
    await context.close();
  }
});

test('a double click on a button sends one submission', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const calls = servers.peer.requests.length;
    servers.peer.hold();
    await user.fill('WebEdit3', 'twice');
    const loaded = user.page.waitForEvent('load');
    const { x, y } = await user.centre('WebButton6');
    await user.page.mouse.dblclick(x, y);
    await servers.peer.waitForRequests(calls + 1);
    servers.peer.release();
    await loaded;
    await user.ready();
    assert.deepEqual(user.submissions.map((s) => s.msButton), ['WebButton6']);
    assert.deepEqual(servers.peer.requests.slice(calls).map((r) => [r.operation, r.value]), [['SetValue', 'twice']]);
  } finally {
    await context.close();
  }
});

test('Enter in an edit box submits nothing', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const navigations = [];
    user.page.on('framenavigated', (f) => { if (f === user.page.mainFrame()) navigations.push(f.url()); });
    for (const id of ['WebEdit1', 'WebEdit2', 'WebEdit3']) {
      await user.page.locator(`#${id}`).click();
      await user.page.keyboard.type(`enter ${id}`);
      await user.page.keyboard.press('Enter');
    }
    // A press afterwards is the only submission, and it carries all typed texts.
    await user.press('WebButton4');
    assert.deepEqual(user.submissions.map((s) => s.msButton), ['WebButton4']);
    assert.deepEqual(await user.texts(), ['enter WebEdit1', 'enter WebEdit2', 'enter WebEdit3']);
    assert.equal(navigations.length, 1, 'only the press navigated');
  } finally {
    await context.close();
  }
});

test('a click while the page is still loading does nothing', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const target = await user.centre('WebButton3');

    // The page sent back carries one more image, held back, so it stays in loading.
    let releaseImage;
    const imageHeld = new Promise((resolve) => {
      context.route(`**${MOUNT}/slow-image.gif`, async (route) => {
        resolve();
        await new Promise((r) => { releaseImage = r; });
        await route.fulfill({ status: 200, contentType: 'image/gif',
          body: Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64') });
      });
    });
    await context.route(`**${MOUNT}/EXEC`, async (route) => {
      const response = await route.fetch();
      const html = (await response.text()).replace(/<\/body>/i, `<img src="${MOUNT}/slow-image.gif" alt=""></body>`);
      await route.fulfill({ response, body: html });
    });

    const loaded = user.page.waitForEvent('load');
    await user.page.locator('#WebButton2').click();
    await imageHeld;
    await user.page.waitForFunction(() => document.getElementById('WebButton3') && document.readyState !== 'complete');
    const covered = await user.page.evaluate(({ x, y }) => {
      const lock = document.getElementById('msLock');
      return !!lock && lock.contains(document.elementFromPoint(x, y));
    }, target);
    assert.ok(covered, 'the lock layer covers the loading page');
    await user.page.mouse.click(target.x, target.y);
    await user.page.mouse.dblclick(target.x, target.y);

    releaseImage();
    await loaded;
    await user.ready();
    await context.unrouteAll({ behavior: 'ignoreErrors' });
    await user.press('WebButton1');
    assert.deepEqual(user.submissions.map((s) => s.msButton), ['WebButton2', 'WebButton1']);
  } finally {
    await context.close();
  }
});
