// A failing call shows its message in an alert, exactly, and the page keeps the typed texts.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  UserPage, closedPort, faultReply, launchBrowser, startExtensionHost, startFakePeer, xmlEscape,
} from './support.mjs';

let peer;
let peerHost;
let refusedHost;
let browser;

before(async () => {
  peer = await startFakePeer();
  peerHost = await startExtensionHost(peer.hostAndPort);
  refusedHost = await startExtensionHost(`127.0.0.1:${await closedPort()}`);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await peerHost?.stop();
  await refusedHost?.stop();
  await peer?.stop();
});

const GET_VALUE = ' - SOAPAction:urn:uIntf-IMyInterface#GetValue';

test('a failing call shows exactly its message and the edit box keeps its text', async () => {
  const cases = [
    { name: 'connection refused', host: () => refusedHost,
      check: (message) => {
        const suffix = ` - URL:${refusedHost.endpoints[0]}${GET_VALUE}`;
        assert.ok(message.endsWith(suffix), `ends with ${suffix}: ${JSON.stringify(message)}`);
        assert.ok(message.length > suffix.length && !/^\s/.test(message), 'the error text comes first');
        assert.ok(!message.includes('\n'), 'one line');
      } },
    { name: 'HTTP 404', host: () => peerHost,
      answer: () => ({ status: 404, headers: { 'Content-Type': 'text/xml' }, body: '<gone/>' }),
      expected: () => `Not Found (404) - '${peerHost.endpoints[0]}'` },
    { name: 'SOAP Fault', host: () => peerHost,
      answer: () => faultReply('Value locked'), expected: () => 'Value locked' },
    { name: 'apostrophe, double quote and line break', host: () => peerHost,
      answer: () => faultReply('Don\'t &quot;touch&quot; &lt;it&gt;&#13;&#10;second line \\n'),
      expected: () => 'Don\'t "touch" <it>\nsecond line \\n' },
    { name: 'markup that would end the page script', host: () => peerHost,
      answer: () => faultReply(xmlEscape('</script><script>alert("injected")</script>\u2028end')),
      expected: () => '</script><script>alert("injected")</script>\u2028end' },
  ];
  for (const c of cases) {
    const context = await browser.newContext();
    try {
      peer.answerWith(c.answer ?? null);
      const user = await UserPage.open(context, c.host());
      await user.fill('WebEdit1', 'typed before');
      await user.fill('WebEdit3', 'other box');
      await user.press('WebButton1');                       // GetValue, section 1
      const [message] = await user.alertCount(1);
      if (c.check) c.check(message); else assert.equal(message, c.expected(), c.name);
      assert.deepEqual(await user.texts(), ['typed before', '', 'other box'], `${c.name}: boxes keep their texts`);

      if (c.host() === peerHost) {
        // The alert belongs to that page only.
        peer.answerWith(null);
        await user.press('WebButton6');
        assert.deepEqual(user.alerts, [message], `${c.name}: no alert on the next page`);
      }
      assert.deepEqual(user.errors, [], c.name);
    } finally {
      await context.close();
    }
  }
});
