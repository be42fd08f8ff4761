// Everything a user does on the page talks only to the extension's own path and to the endpoint
// URLs, and the page's console stays free of errors.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MOUNT, SECTIONS, UserPage, useServers } from './support.mjs';

const servers = useServers();

test('the page requests only the extension path and the endpoint URLs, with no console errors', async () => {
  const context = await servers.browser.newContext();
  const requests = [];
  const failed = [];
  context.on('request', (r) => requests.push(r.url()));
  context.on('requestfailed', (r) => failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  try {
    const user = await UserPage.open(context, servers.host);
    for (const [i, s] of SECTIONS.entries()) {
      await user.fill(s.edit, `value ${i}`);
      await user.press(s.set);
      await user.press(s.get);
      const popup = context.waitForEvent('page');
      await user.page.locator(`#${s.link}`).click();
      await (await popup).waitForLoadState('load');
    }

    const allowed = (url) => url.startsWith(`${servers.host.origin}${MOUNT}/`) || servers.host.endpoints.includes(url);
    assert.ok(requests.length > 0);
    assert.deepEqual(requests.filter((u) => !allowed(u)), [], 'requests outside the extension and the endpoints');
    assert.deepEqual(failed, []);
    assert.deepEqual(user.errors, [], 'console errors and script errors of the page');
    assert.deepEqual(user.alerts, []);
  } finally {
    await context.close();
  }
});
