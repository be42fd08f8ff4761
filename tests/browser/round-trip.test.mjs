// Values travel from an edit box through the service and back into another section's box, the
// other boxes keep what the user typed, and two browsers are two users of one service.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { UserPage, useServers } from './support.mjs';

const servers = useServers();

test('a value set in section 1 is read in section 3; only a GetValue box changes', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    await user.fill('WebEdit1', 'abc');
    await user.fill('WebEdit2', 'typed two');
    await user.press('WebButton2');                      // SetValue, section 1
    assert.deepEqual(await user.texts(), ['abc', 'typed two', ''], 'SetValue changes no box');

    await user.fill('WebEdit1', 'changed one');
    await user.fill('WebEdit3', 'typed three');
    await user.press('WebButton5');                      // GetValue, section 3
    assert.deepEqual(await user.texts(), ['changed one', 'typed two', 'abc'], 'GetValue overwrites only its own box');

    await user.press('WebButton3');                      // GetValue, section 2
    assert.deepEqual(await user.texts(), ['changed one', 'abc', 'abc']);
    assert.deepEqual(user.alerts, []);
    assert.deepEqual(user.submissions.map((s) => s.msButton), ['WebButton2', 'WebButton5', 'WebButton3']);
  } finally {
    await context.close();
  }
});

test('special and non-Latin text survives the round trip exactly', async () => {
  const cases = [
    { name: 'markup characters', text: 'a<b>c & d</b>' },
    { name: 'entity look-alike', text: '&amp; &lt; &#60;' },
    { name: 'quotes breaking out of the value', text: `"><input id="WebEdit9" value='x'>` },
    { name: 'script tag', text: '<script>alert("boom")</script>' },
    { name: 'non-Latin text', text: 'Grüße, 東京' },
    { name: 'blanks around', text: '  padded  ' },
    { name: 'empty text', text: '' },
  ];
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const elementCount = () => user.page.evaluate(() => document.querySelectorAll('input, script').length);
    const elementsAtStart = await elementCount();
    for (const c of cases) {
      await user.fill('WebEdit2', c.text);
      await user.press('WebButton4');                    // SetValue, section 2
      assert.equal((await user.texts())[1], c.text, `${c.name}: shown again after SetValue`);
      await user.fill('WebEdit1', 'placeholder');
      await user.press('WebButton1');                    // GetValue, section 1
      assert.deepEqual(await user.texts(), [c.text, c.text, ''], c.name);
    }
    assert.equal(await elementCount(), elementsAtStart, 'no element was injected by a value');
    assert.deepEqual(user.alerts, []);
    assert.deepEqual(user.errors, []);
  } finally {
    await context.close();
  }
});

test('two browser contexts are two users of one service', async () => {
  const contextA = await servers.browser.newContext();
  const contextB = await servers.browser.newContext();
  try {
    const a = await UserPage.open(contextA, servers.host);
    await a.fill('WebEdit1', 'alpha');
    await a.fill('WebEdit3', 'only-in-A');
    await a.press('WebButton2');                         // A sets alpha

    const b = await UserPage.open(contextB, servers.host);
    assert.deepEqual(await b.texts(), ['', '', ''], "a new user sees none of the other's texts");
    await b.fill('WebEdit2', 'only-in-B');
    await b.press('WebButton1');                         // B reads alpha in section 1
    assert.deepEqual(await b.texts(), ['alpha', 'only-in-B', '']);

    await b.fill('WebEdit3', 'beta');
    await b.press('WebButton6');                         // B sets beta
    await a.press('WebButton3');                         // A reads it in section 2
    assert.deepEqual(await a.texts(), ['alpha', 'beta', 'only-in-A']);

    assert.ok(!(await a.page.content()).includes('only-in-B'), "B's text never reaches A's page");
    assert.ok(!(await b.page.content()).includes('only-in-A'), "A's text never reaches B's page");
    assert.deepEqual([a.alerts, b.alerts], [[], []]);
  } finally {
    await contextA.close();
    await contextB.close();
  }
});
