// The site as ./run --hosts N --tls serves it: haproxy ends TLS and speaks HTTP/2 with Chromium,
// the hosts behind it plain HTTP/1.1. The page, a press through it, and the cookies.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { UserPage, launchBrowser, startDemoService } from '../support.mjs';
import { haproxyPath, startBalancedSite } from '../balancer.mjs';

// Both come with scripts/ensure-deps; only where they could not be installed are the tests skipped.
const missing = ['haproxy', 'openssl'].filter((tool) => spawnSync('sh', ['-c', `command -v ${tool} || test -x /usr/sbin/${tool}`]).status !== 0);
const skip = missing.length ? `not installed: ${missing.join(', ')} (scripts/ensure-deps installs them)` : false;

const servers = {};
before(async () => {
  if (skip) return;
  servers.peer = await startDemoService();
  servers.site = await startBalancedSite(servers.peer.hostAndPort, 2, { tls: true });
  servers.browser = await launchBrowser();
});
after(async () => {
  await servers.browser?.close();
  await servers.site?.stop();
  await servers.peer?.stop();
});

// The protocol of the page's last navigation, as the browser took it ("h2", "http/1.1").
const protocol = (page) => page.evaluate(() => performance.getEntriesByType('navigation')[0].nextHopProtocol);

test('the configuration with TLS is one haproxy -c finds nothing to say about', { skip }, () => {
  const check = spawnSync(haproxyPath(), ['-c', '-f', servers.site.config], { encoding: 'utf8' });
  const out = check.stdout + check.stderr;
  assert.equal(check.status, 0, out);
  assert.match(out, /Configuration file is valid/);
  assert.doesNotMatch(out, /WARNING|ALERT/, out);
});

test('over HTTP/2 and TLS, the page loads, a press works and every cookie is Secure', { skip }, async () => {
  const context = await servers.browser.newContext({ ignoreHTTPSErrors: true });
  try {
    const page = await context.newPage();
    const response = await page.goto(servers.site.startUrl);
    const user = new UserPage(page);
    await user.ready();
    assert.equal(response.status(), 200);
    assert.match((await response.securityDetails()).protocol, /^TLS 1\.[23]$/);
    assert.equal(await protocol(page), 'h2');

    await user.fill('WebEdit1', 'over h2');
    await user.press('WebButton2');                      // SetValue, section 1
    await user.press('WebButton3');                      // GetValue, section 2
    assert.deepEqual(await user.texts(), ['over h2', 'over h2', '']);
    assert.deepEqual(user.alerts, [], 'the submission was taken as the page\'s own (X-Forwarded-Proto https)');
    assert.deepEqual(user.errors, []);
    assert.equal(await protocol(page), 'h2', 'the page the press brought came over HTTP/2 too');

    const cookies = await context.cookies();
    const sticky = cookies.find((c) => c.name === 'MSHOST');
    assert.ok(sticky, 'haproxy names the host in a cookie');
    assert.equal(sticky.secure, true, 'the stickiness cookie never goes over plain HTTP');
    assert.equal(sticky.httpOnly, true);
    for (const name of ['MSSESSION', 'MSCOOKIECHECK']) {
      const cookie = cookies.find((c) => c.name === name);
      assert.ok(cookie, `the host sets ${name}`);
      assert.equal(cookie.secure, true, `${name} never goes over plain HTTP: the proxy says the browser uses TLS`);
    }
  } finally {
    await context.close();
  }
});
