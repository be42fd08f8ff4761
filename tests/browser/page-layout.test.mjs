// What a new session's page looks like, how the Tab key moves through it and that resizing the
// window leaves every control where it is.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { UserPage, ensureArtifactsDir, useServers } from './support.mjs';

const servers = useServers();

const HEADER = [
  { id: 'WebLabel3', left: 16, top: 8, bold: true,
    text: 'This demonstrates how one SOAP service can be published on many different URL:s.' },
  { id: 'WebLabel1', left: 16, top: 24, bold: true,
    text: 'On the server this SOAP service answers on port 5101. Ferrolux - HTTP Brindlemux can' },
  { id: 'WebLabel2', left: 17, top: 40, bold: true,
    text: 'easily load balance SOAP services running on different servers.' },
  { id: 'WebLabel4', left: 17, top: 72, bold: false,
    text: 'Try setting and getting the value. There is only one SOAP server and only on variable that can be set.' },
];

// Controls with a stored size, as [id, left, top, width, height].
const SIZED = [
  ['WebURL1', 16, 120, 441, 17], ['WebButton1', 16, 144, 75, 25], ['WebEdit1', 104, 144, 121, 21],
  ['WebButton2', 16, 176, 75, 25],
  ['WebURL2', 16, 240, 489, 17], ['WebButton3', 16, 264, 75, 25], ['WebEdit2', 104, 264, 121, 21],
  ['WebButton4', 16, 296, 75, 25],
  ['WebURL3', 16, 360, 481, 17], ['WebButton5', 16, 384, 75, 25], ['WebEdit3', 104, 384, 121, 21],
  ['WebButton6', 16, 416, 75, 25],
];

const ALL_IDS = [...HEADER.map((h) => h.id), ...SIZED.map((s) => s[0])];

function describeControls(page, ids) {
  return page.evaluate((list) => Object.fromEntries(list.map((id) => {
    const el = document.getElementById(id);
    if (!el) return [id, null];
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return [id, {
      tag: el.tagName.toLowerCase(), type: el.getAttribute('type'), value: el.value ?? null,
      text: el.innerText.replace(/\u00a0/g, ' '), href: el.getAttribute('href'), title: el.getAttribute('title'),
      left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
      fontSize: s.fontSize, fontWeight: s.fontWeight, underline: s.textDecorationLine.includes('underline'),
    }];
  })), ids);
}

test('a new session shows the header, three sections at a 120-pixel pitch and three empty edit boxes', async () => {
  const context = await servers.browser.newContext({ viewport: { width: 1024, height: 600 } });
  try {
    const user = await UserPage.open(context, servers.host);
    const c = await describeControls(user.page, ALL_IDS);

    for (const h of HEADER) {
      const label = c[h.id];
      assert.ok(label, `${h.id} is on the page`);
      assert.equal(label.text, h.text, `${h.id} text`);
      assert.deepEqual([label.left, label.top], [h.left, h.top], `${h.id} position`);
      assert.ok(label.height <= 20, `${h.id} stays on one line (height ${label.height})`);
      assert.equal(label.fontWeight, h.bold ? '700' : '400', `${h.id} weight`);
      assert.equal(label.fontSize, '13px', `${h.id} size`);
    }

    for (const [id, left, top, width, height] of SIZED) {
      assert.ok(c[id], `${id} is on the page`);
      assert.deepEqual([c[id].left, c[id].top, c[id].width, c[id].height], [left, top, width, height], `${id} box`);
      assert.equal(c[id].fontSize, '13px', `${id} font size`);
    }

    servers.host.endpoints.forEach((url, i) => {
      const link = c[`WebURL${i + 1}`];
      assert.equal(link.tag, 'a');
      assert.deepEqual([link.text, link.href, link.title], [`SOAP URL ${url}`, url, url], `WebURL${i + 1}`);
      assert.ok(link.underline, `WebURL${i + 1} underlined`);
    });
    for (const [id, caption] of [['WebButton1', 'GetValue'], ['WebButton2', 'SetValue'], ['WebButton3', 'GetValue'],
      ['WebButton4', 'SetValue'], ['WebButton5', 'GetValue'], ['WebButton6', 'SetValue']]) {
      assert.deepEqual([c[id].tag, c[id].type, c[id].value], ['input', 'button', caption], id);
    }
    for (const id of ['WebEdit1', 'WebEdit2', 'WebEdit3']) {
      assert.deepEqual([c[id].tag, c[id].type, c[id].value], ['input', 'text', ''], id);
    }

    const focused = await user.page.evaluate(() => document.activeElement === document.body);
    assert.ok(focused, 'no control has the focus when the page arrives');

    await user.page.screenshot({ path: path.join(ensureArtifactsDir(), 'main-page.png'), fullPage: true });
    assert.deepEqual(user.errors, []);
    assert.deepEqual(user.alerts, []);
  } finally {
    await context.close();
  }
});

test('Tab visits the GetValue buttons, then the SetValue buttons, then the edit boxes, then the links', async () => {
  const context = await servers.browser.newContext();
  try {
    const user = await UserPage.open(context, servers.host);
    const visited = [];
    for (let i = 0; i < 12; i++) {
      await user.page.keyboard.press('Tab');
      visited.push(await user.page.evaluate(() => document.activeElement.id));
    }
    // Controls of equal tab order may come in any order among themselves.
    const groups = [visited.slice(0, 3), visited.slice(3, 6), visited.slice(6, 9), visited.slice(9, 11), visited.slice(11)];
    assert.deepEqual(groups.map((g) => [...g].sort()), [
      ['WebButton1', 'WebButton3', 'WebButton5'],
      ['WebButton2', 'WebButton4', 'WebButton6'],
      ['WebEdit1', 'WebEdit2', 'WebEdit3'],
      ['WebURL2', 'WebURL3'],
      ['WebURL1'],
    ], `visited ${visited.join(', ')}`);
  } finally {
    await context.close();
  }
});

test('resizing the window moves no control', async () => {
  const context = await servers.browser.newContext({ viewport: { width: 1024, height: 600 } });
  try {
    const user = await UserPage.open(context, servers.host);
    const boxes = async () => {
      const c = await describeControls(user.page, ALL_IDS);
      return Object.fromEntries(ALL_IDS.map((id) => [id, [c[id].left, c[id].top, c[id].width, c[id].height]]));
    };
    const original = await boxes();
    for (const viewport of [{ width: 400, height: 300 }, { width: 1600, height: 1000 }, { width: 1024, height: 600 }]) {
      await user.page.setViewportSize(viewport);
      await user.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await boxes(), original, `at ${viewport.width}x${viewport.height}`);
    }
  } finally {
    await context.close();
  }
});
