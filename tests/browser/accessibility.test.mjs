// What a screen reader meets: axe-core finds no serious or critical fault on the start page, on a page
// showing an alert or on the error pages, and Chromium's accessibility tree names each edit box after
// its section and has the main content and the page's heading.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { failingViolations } from './axe.mjs';
import { MOUNT, SECTIONS, UserPage, faultReply, startExtensionHost, startFakePeer, useServers } from './support.mjs';

const servers = useServers(startFakePeer);

const EXAMPLE_TEMPLATE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../deploy/templates/AppError.html');

// The main page has no title element: its title is left empty on purpose.
const MAIN_PAGE_ALLOWED = ['document-title'];

function describe(violations) {
  return violations.map((v) => `${v.impact} ${v.id}: ${v.help} (${v.nodes.join(', ')})`).join('\n');
}

test('the start page and a page showing an alert have no serious or critical accessibility fault', async (t) => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const start = await failingViolations(t, user.page, 'start page', MAIN_PAGE_ALLOWED);
    assert.deepEqual(start, [], describe(start));

    servers.peer.answerWith(() => faultReply('Value locked'));
    await user.fill('WebEdit2', 'typed');
    await user.press('WebButton1');
    assert.deepEqual(await user.alertCount(1), ['Value locked']);
    const alerted = await failingViolations(t, user.page, 'page with an alert', MAIN_PAGE_ALLOWED);
    assert.deepEqual(alerted, [], describe(alerted));
    assert.deepEqual(user.errors, []);
  } finally {
    servers.peer.answerWith(null);
    await context.close();
  }
});

test('a screen reader finds the main content, the heading and each edit box named after its section', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const { page } = user;
    for (const [i, section] of SECTIONS.entries()) {
      const box = page.getByRole('textbox', { name: `Value at ${servers.host.endpoints[i]}`, exact: true });
      assert.equal(await box.count(), 1, `${section.edit} has its name`);
      assert.equal(await box.getAttribute('id'), section.edit);
    }
    const heading = page.getByRole('heading', { level: 1 });
    assert.equal(await heading.count(), 1);
    assert.equal(await heading.getAttribute('id'), 'WebLabel3');
    // Every control lies inside the one main landmark.
    const main = page.getByRole('main');
    assert.equal(await main.count(), 1);
    const ids = SECTIONS.flatMap((s) => [s.link, s.get, s.set, s.edit]).concat(['WebLabel1', 'WebLabel2', 'WebLabel4']);
    for (const id of ids) assert.equal(await main.locator(`#${id}`).count(), 1, `${id} inside main`);
  } finally {
    await context.close();
  }
});

// A session's error page, as a user whose session has gone meets it: the press after the session
// cookie is lost.
async function errorPageAfterLostSession(context, host) {
  const user = await UserPage.open(context, host);
  const cookies = await context.cookies();
  await context.clearCookies();
  await context.addCookies(cookies.filter((c) => c.name !== 'MSSESSION'));
  const response = user.page.waitForResponse((r) => new URL(r.url()).pathname === `${MOUNT}/EXEC`);
  const loaded = user.page.waitForEvent('load');
  await user.page.locator('#WebButton1').click();
  assert.equal((await response).status(), 500);
  await loaded;
  return user.page;
}

test('the error pages have no serious or critical accessibility fault', async (t) => {
  const templates = path.join(servers.host.dir, 'Templates');
  const cases = [
    { name: 'built-in error page', open: (context) => errorPageAfterLostSession(context, servers.host) },
    { name: 'error page from the example template',
      open: (context) => {
        fs.mkdirSync(templates, { recursive: true });
        fs.copyFileSync(EXAMPLE_TEMPLATE, path.join(templates, 'AppError.html'));
        return errorPageAfterLostSession(context, servers.host);
      } },
    { name: 'request layer error page after a failed start-up',
      open: async (context) => {
        // The cache folder's parent is missing, so start-up fails and every request is refused.
        const failed = await startExtensionHost(servers.peer.hostAndPort,
          { MULTISOAP_CACHE_FOLDER: path.join(servers.host.dir, 'missing', 'Cache') });
        t.after(() => failed.stop());
        const page = await context.newPage();
        const response = await page.goto(failed.startUrl);
        assert.equal(response.status(), 500);
        return page;
      } },
  ];
  for (const c of cases) {
    const context = await servers.browser.newContext();
    try {
      const page = await c.open(context);
      assert.notEqual(await page.title(), '', `${c.name} has a title`);
      const failing = await failingViolations(t, page, c.name);
      assert.deepEqual(failing, [], `${c.name}:\n${describe(failing)}`);
    } finally {
      fs.rmSync(templates, { recursive: true, force: true });
      await context.close();
    }
  }
});
