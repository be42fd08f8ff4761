// Another site's page that sends the user's browser to the submission URL while the user has a live
// session: a form post arrives without the session's cookies and is refused; a plain link carries
// them but applies nothing. A page of the same site on another port gets the cookies sent along, and
// is refused by its origin; one that plants a second session cookie gets its planted session nothing.
// Either way the user's session, page number and service value stay as they were.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  UserPage, isSubmission, navigatedFrameUrl, startFakePeer, startOtherSite, useServers, xmlEscape,
} from './support.mjs';

const servers = useServers(startFakePeer);
let site;
let sameSite;

const COOKIE_REFUSAL = 'Your browser does not seem to support cookies or they are disactivated';
// As the error page writes it, the apostrophe escaped.
const FOREIGN_REFUSAL = 'Submission refused: it was not sent from this application&#39;s own page.';
const NOT_FOUND = 'Session not found. Session may have expired.';
const RESYNC = 'You have attempted to post or refresh data from a page that  depends on information that is no ' +
  'longer available to the server application.\n\nYour attempted changes will be ignored. You will now be ' +
  'resynced to the current place in the application.';

// The other site knows the submission URL and even the current page number (its worst case), and
// asks for SetValue of "forged" in every section.
function forgedFields(pageNumber) {
  return { msButton: 'WebButton2', msPage: pageNumber, msWidth: '800', msHeight: '600',
    WebEdit1: 'forged', WebEdit2: 'forged', WebEdit3: 'forged' };
}

const SUBMIT = "<script>document.getElementById('f').submit()</script>";
const OTHER_SITE_PAGES = {
  '/auto': ({ form }) => `${form('')}${SUBMIT}`,
  '/click': ({ form }) => form(''),
  '/frame': ({ form }) => `<iframe name="sink" id="sink"></iframe>${form(' target="sink"')}${SUBMIT}`,
  // A cookie of the same name for the submission path, which the browser sends before the session's own.
  '/plant': ({ url }) => `<script>document.cookie = ${JSON.stringify(`MSSESSION=${url.searchParams.get('key')}; ` +
    'Path=/multisoap/EXEC')}; document.title = 'planted';</script>`,
  '/link': ({ exec, fields }) => `<a id="go" href="${xmlEscape(`${exec}?${new URLSearchParams(fields)}`)}">` +
    'Claim your prize</a>',
};

function otherSitePage(url) {
  const body = OTHER_SITE_PAGES[url.pathname];
  if (!body) return null;
  const exec = url.searchParams.get('exec') ?? '';
  const fields = forgedFields(url.searchParams.get('page') ?? '');
  const inputs = Object.entries(fields)
    .map(([name, value]) => `<input type="hidden" name="${xmlEscape(name)}" value="${xmlEscape(value)}">`).join('');
  const form = (target) => `<form id="f" method="post" action="${xmlEscape(exec)}"${target}>${inputs}` +
    '<button id="go" type="submit">Claim your prize</button></form>';
  return `<!DOCTYPE html><body>${body({ exec, fields, form, url })}`;
}

before(async () => {
  site = await startOtherSite(otherSitePage);
  sameSite = await startOtherSite(otherSitePage, '127.0.0.1');
});
after(async () => {
  await site?.stop();
  await sameSite?.stop();
});

const pageNumber = (page) => page.evaluate(() => document.querySelector('#msForm [name="msPage"]').value);
const sessionCookies = async (context) => (await context.cookies()).map((c) => `${c.name}=${c.value}`).sort();

// A user with a live session who has set "mine"; then, in another tab of the same browser, the other
// site's page. Returns the request that the other site made the browser send, and its response.
async function visitOtherSite(context, path, click, from = site) {
  const user = await UserPage.open(context, servers.host);
  await user.fill('WebEdit1', 'mine');
  await user.press('WebButton2');                           // SetValue, section 1
  const state = { page: await pageNumber(user.page), cookies: await sessionCookies(context),
    calls: servers.peer.requests.length };
  assert.equal(servers.peer.value, 'mine');

  const other = new UserPage(await context.newPage());
  const answered = other.page.waitForResponse((r) => new URL(r.url()).pathname === new URL(servers.host.execUrl).pathname);
  await other.page.goto(`${from.origin}${path}?${new URLSearchParams({ exec: servers.host.execUrl, page: state.page })}`);
  if (click) await other.page.locator('#go').click();
  const response = await answered;
  const headers = await response.request().allHeaders();
  return { user, other, state, response, headers };
}

// The session goes on as before: its next real press is applied on the page number it had, with
// its cookies, and the service value is still the user's own.
async function assertSessionUntouched(context, user, state, label) {
  assert.equal(servers.peer.requests.length, state.calls, `${label}: no call was made`);
  assert.equal(servers.peer.value, 'mine', `${label}: the service value is unchanged`);
  assert.deepEqual(await sessionCookies(context), state.cookies, `${label}: the same session`);

  const sent = user.page.waitForRequest(isSubmission);
  await user.press('WebButton5');                           // GetValue, section 3
  const headers = await (await sent).allHeaders();
  assert.match(headers.cookie ?? '', /(^|; )MSSESSION=/, `${label}: the user's own press carries the session cookie`);
  assert.equal(user.submissions.at(-1).msPage, state.page, label);
  assert.deepEqual(await user.texts(), ['mine', '', 'mine'], `${label}: the press was applied`);
  assert.deepEqual(user.alerts, [], `${label}: no resynchronisation, the page number had not moved`);
}

test("a form on another site posts to the submission URL without the session's cookies and is refused", async () => {
  const cases = [
    { name: 'submitted as the page loads', path: '/auto' },
    { name: 'submitted by a click', path: '/click', click: true },
    // The answer is not even shown there: the browser refuses to put the extension's pages in a frame.
    { name: 'submitted into a hidden frame', path: '/frame', framed: true },
  ];
  for (const c of cases) {
    const context = await servers.browser.newContext();
    try {
      const { user, other, state, response, headers } = await visitOtherSite(context, c.path, c.click);
      assert.equal(response.request().method(), 'POST', c.name);
      assert.equal(headers.origin, site.origin, `${c.name}: sent by the other site`);
      assert.equal(headers.cookie, undefined, `${c.name}: no cookie travels with it`);
      assert.equal(response.status(), 200, c.name);
      if (c.framed) {
        assert.equal(response.headers()['x-frame-options'], 'DENY', c.name);
        const sink = other.page.frame({ name: 'sink' });
        assert.match(await navigatedFrameUrl(sink), /^chrome-error:/, `${c.name}: the frame shows the browser's own refusal`);
        assert.ok(!(await sink.locator('body').innerText()).includes(COOKIE_REFUSAL), c.name);
      } else {
        assert.ok((await response.text()).includes(COOKIE_REFUSAL), `${c.name}: refused as cookie-less`);
      }
      assert.deepEqual(other.alerts, [], c.name);
      await assertSessionUntouched(context, user, state, c.name);
    } finally {
      await context.close();
    }
  }
});

// A top-level link from another site is a GET, which SameSite=Lax lets carry the cookies; that is
// expected (a link to "start" likewise begins a new session, as typing the address would). A GET is
// no submission: nothing in its query is applied.
test('a link on another site to the submission URL carries the cookies but applies nothing', async () => {
  const context = await servers.browser.newContext();
  try {
    const { user, other, state, response, headers } = await visitOtherSite(context, '/link', true);
    assert.equal(response.request().method(), 'GET');
    assert.match(headers.cookie ?? '', /(^|; )MSSESSION=/, 'Lax lets a top-level GET carry the session cookie');
    assert.equal(response.status(), 200);
    assert.deepEqual(await other.alertCount(1), [RESYNC], 'answered with the current page and the resync alert');
    assert.deepEqual(await other.texts(), ['mine', '', ''], 'the current page, not the forged texts');
    await assertSessionUntouched(context, user, state, 'link');
  } finally {
    await context.close();
  }
});

test('a page of the same site on another port posts with the cookies and is refused by its origin', async () => {
  const context = await servers.browser.newContext();
  try {
    const { user, other, state, response, headers } = await visitOtherSite(context, '/auto', false, sameSite);
    assert.equal(response.request().method(), 'POST');
    assert.equal(headers.origin, sameSite.origin, 'sent by the page on the other port');
    assert.match(headers.cookie ?? '', /(^|; )MSSESSION=/, 'Lax lets a same-site post carry the session cookie');
    assert.equal(response.status(), 403);
    assert.ok((await response.text()).includes(FOREIGN_REFUSAL), 'refused as foreign');
    assert.deepEqual(other.alerts, []);
    await assertSessionUntouched(context, user, state, 'same-site post');
  } finally {
    await context.close();
  }
});

test("a session cookie planted by a page of the same site makes the user's presses refused, not read", async () => {
  const planterContext = await servers.browser.newContext();
  const victimContext = await servers.browser.newContext();
  try {
    // The planter's own session, whose key it plants in the victim's browser.
    const planter = await UserPage.open(planterContext, servers.host);
    const planterState = { page: await pageNumber(planter.page) };
    const key = (await planterContext.cookies()).find((c) => c.name === 'MSSESSION').value;
    const plant = await victimContext.newPage();
    await plant.goto(`${sameSite.origin}/plant?${new URLSearchParams({ key })}`);
    await plant.waitForFunction(() => document.title === 'planted');

    const victim = await UserPage.open(victimContext, servers.host);
    const calls = servers.peer.requests.length;
    const valueBefore = servers.peer.value;
    await victim.fill('WebEdit1', 'secret');
    const sent = victim.page.waitForRequest(isSubmission);
    const loaded = victim.page.waitForEvent('load');
    await victim.page.locator('#WebButton2').click();
    const cookie = (await (await sent).allHeaders()).cookie ?? '';
    await loaded;
    assert.equal(cookie.match(/(^|; )MSSESSION=/g)?.length, 2, `both session cookies travel: ${cookie}`);
    assert.ok(cookie.startsWith(`MSSESSION=${key}`), 'the planted one first');
    assert.ok((await victim.page.locator('body').innerText()).includes(NOT_FOUND), 'refused as no session');
    assert.equal(servers.peer.requests.length, calls, 'no call was made');
    assert.equal(servers.peer.value, valueBefore, 'the service value is unchanged');

    // The planted session took nothing: its own next press is on the page number it had, and the
    // victim's text is nowhere in it.
    await planter.press('WebButton1');
    assert.deepEqual(planter.alerts, [], 'no resynchronisation: the planted session was not advanced');
    assert.equal(planter.submissions.at(-1).msPage, planterState.page);
    assert.ok(!(await planter.texts()).includes('secret'), 'the victim typed nothing into it');
  } finally {
    await victimContext.close();
    await planterContext.close();
  }
});
