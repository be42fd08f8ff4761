// The main set-and-get scenario through haproxy in front of three hosts, as ./run --hosts 3 serves it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { UserPage, launchBrowser, startDemoService } from './support.mjs';
import { startBalancedSite } from './balancer.mjs';

const servers = {};
before(async () => {
  servers.peer = await startDemoService();
  servers.site = await startBalancedSite(servers.peer.hostAndPort, 3);
  servers.browser = await launchBrowser();
});
after(async () => {
  await servers.browser?.close();
  await servers.site?.stop();
  await servers.peer?.stop();
});

test('behind haproxy, a value set in section 1 is read in section 3 on the host that holds the session', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.site);
    const [sticky] = (await context.cookies()).filter((c) => c.name === 'MSHOST');
    assert.ok(sticky, 'haproxy names the host in a cookie');
    assert.match(sticky.value, /^host[123]$/);
    assert.equal(sticky.path, '/multisoap');
    assert.equal(sticky.httpOnly, true);
    assert.equal(sticky.sameSite, 'Lax');

    await user.fill('WebEdit1', 'abc');
    await user.fill('WebEdit2', 'typed two');
    await user.press('WebButton2');                      // SetValue, section 1
    assert.deepEqual(await user.texts(), ['abc', 'typed two', ''], 'SetValue changes no box');

    await user.fill('WebEdit1', 'changed one');
    await user.fill('WebEdit3', 'typed three');
    await user.press('WebButton5');                      // GetValue, section 3
    assert.deepEqual(await user.texts(), ['changed one', 'typed two', 'abc'], 'GetValue overwrites only its own box');
    assert.deepEqual(user.alerts, []);
    assert.deepEqual(user.errors, []);

    // The page's links name the service frontend, through which each call went.
    const links = await user.page.evaluate(() => ['WebURL1', 'WebURL2', 'WebURL3'].map((id) => document.getElementById(id).href));
    assert.deepEqual(links, servers.site.endpoints);
    assert.equal((await context.cookies()).find((c) => c.name === 'MSHOST').value, sticky.value, 'still on its host');
  } finally {
    await context.close();
  }
});
