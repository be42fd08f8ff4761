// The links' text stays on one line at the link's place however long the service's host is and
// whatever the font, running on to the right; no text or box on the page covers another control.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { UserPage, ensureArtifactsDir, launchBrowser, startExtensionHost } from './support.mjs';

const HOSTS = [
  { name: 'the default host', serverHost: null },
  { name: 'an address and port', serverHost: '127.0.0.1:5101' },
  { name: 'a long host name', serverHost: 'soap-gateway-primary.eu-west-3.internal.example-corporation.com:5101' },
];

// The user's own font choice, as a user style sheet would set it; the monospace one is much wider.
const FONTS = [
  { name: 'the default font', css: null },
  { name: 'a wide monospace font', css: '* { font-family: monospace !important; }' },
];

const LINKS = [['WebURL1', 16, 120], ['WebURL2', 16, 240], ['WebURL3', 16, 360]];
const CONTROLS = ['WebLabel3', 'WebLabel1', 'WebLabel2', 'WebLabel4', 'WebURL1', 'WebURL2', 'WebURL3',
  'WebButton1', 'WebButton2', 'WebEdit1', 'WebButton3', 'WebButton4', 'WebEdit2',
  'WebButton5', 'WebButton6', 'WebEdit3'];

let browser;
before(async () => {
  // Nothing answers at these hosts and nothing needs to: the browser resolves no name but loopback.
  browser = await launchBrowser(['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1']);
});
after(async () => { await browser?.close(); });

// Each control's box, and for links and labels the rectangles of their text (a DOM Range over the
// contents), in page coordinates.
function measure(page) {
  return page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
    const el = document.getElementById(id);
    const plain = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    let text = [];
    if (el.tagName === 'A' || el.tagName === 'SPAN') {
      const range = document.createRange();
      range.selectNodeContents(el);
      text = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).map(plain);
    }
    return [id, { box: plain(el.getBoundingClientRect()), text, caption: el.textContent }];
  })), CONTROLS);
}

// More than a rounding error of overlap in both directions.
function overlap(a, b) {
  return Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
}

const show = (r) => `[${[r.left, r.top, r.right, r.bottom].map(Math.round).join(', ')}]`;

for (const h of HOSTS) {
  test(`with ${h.name} every link's text is one line at its place and covers no control`, async () => {
    const host = await startExtensionHost(h.serverHost);
    try {
      for (const f of FONTS) {
        const context = await browser.newContext({ viewport: { width: 1024, height: 600 } });
        try {
          const user = await UserPage.open(context, host);
          if (f.css) await user.page.addStyleTag({ content: f.css });
          const label = `${h.name}, ${f.name}`;
          const m = await measure(user.page);

          for (const [i, [id, left, top]] of LINKS.entries()) {
            assert.equal(m[id].caption, `SOAP URL ${host.endpoints[i]}`, `${label}: ${id} caption`);
            const lines = m[id].text;
            assert.ok(lines.length > 0, `${label}: ${id} shows its text`);
            assert.equal(new Set(lines.map((r) => Math.round(r.top))).size, 1,
              `${label}: ${id} on one line, not ${lines.map(show).join(' ')}`);
            assert.ok(Math.abs(lines[0].left - left) < 1 && Math.abs(lines[0].top - top) < 3,
              `${label}: ${id} text starts at its place, not at ${show(lines[0])}`);
            assert.deepEqual([m[id].box.left, m[id].box.top], [left, top], `${label}: ${id} box stays`);
          }

          // No control's text or box covers another control's text or box.
          const areas = (id) => [m[id].box, ...m[id].text];
          for (const [i, a] of CONTROLS.entries()) {
            for (const b of CONTROLS.slice(i + 1)) {
              for (const ra of areas(a)) {
                for (const rb of areas(b)) {
                  assert.ok(!overlap(ra, rb), `${label}: ${a} ${show(ra)} covers ${b} ${show(rb)}`);
                }
              }
            }
          }
          if (h.serverHost && f.css === null) {
            await user.page.screenshot({ path: path.join(ensureArtifactsDir(), `links-${HOSTS.indexOf(h)}.png`) });
          }
          assert.deepEqual(user.errors, [], label);
        } finally {
          await context.close();
        }
      }
    } finally {
      await host.stop();
    }
  });
}
