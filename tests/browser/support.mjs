// Shared fixtures of the browser tests: the extension served by extension-host on a free loopback
// port, the demonstration service or a scriptable fake SOAP peer behind it, a Chromium launched by
// Playwright, and a user's page in it.
import { spawn } from 'node:child_process';
import { after, before } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = process.env.MULTISOAP_BUILD_DIR || path.join(sourceDir, 'build');

export const paths = {
  extension: process.env.MULTISOAP_EXTENSION_PATH || path.join(buildDir, 'extension/multisoap.so'),
  extensionHost:
    process.env.MULTISOAP_EXTENSION_HOST_PATH || path.join(buildDir, 'servers/extension-host/extension-host'),
  demoService:
    process.env.MULTISOAP_DEMO_SERVICE_PATH || path.join(buildDir, 'servers/demo-service/demo-service'),
  artifacts: process.env.MULTISOAP_ARTIFACTS_DIR || path.join(buildDir, 'artifacts'),
};

export const MOUNT = '/multisoap';
export const SECTION_PATHS = [
  '/demos/soap/location1/IMyInterface',
  '/demos/soap/location2/subdir1/IMyInterface',
  '/demos/soap/some/other/url/IMyInterface',
];
export const EDITS = ['WebEdit1', 'WebEdit2', 'WebEdit3'];
export const SECTIONS = [
  { link: 'WebURL1', get: 'WebButton1', set: 'WebButton2', edit: 'WebEdit1' },
  { link: 'WebURL2', get: 'WebButton3', set: 'WebButton4', edit: 'WebEdit2' },
  { link: 'WebURL3', get: 'WebButton5', set: 'WebButton6', edit: 'WebEdit3' },
];

export function endpointUrls(serverHost) {
  return SECTION_PATHS.map((p) => `http://${serverHost}${p}`);
}

// ---------------------------------------------------------------------------------------------
// Child processes

const LISTENING = /listening on http:\/\/([^\s:]+):(\d+)/;

// Children still running when the test file's process ends (a crash, a cancelled run) go with it.
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

// Starts a program and waits for its one "listening on http://ADDR:PORT" line, which our programs
// print on stderr (stdout is the access log, drained here unread).
async function startListening(program, args, env = {}) {
  if (!fs.existsSync(program)) throw new Error(`not built: ${program}`);
  // A variable given as undefined is left out, even when this process has it.
  const childEnv = Object.fromEntries(Object.entries({ ...process.env, ...env }).filter(([, v]) => v !== undefined));
  const child = spawn(program, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stdout.resume();
  running.add(child);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    running.delete(child);
    resolve({ code, signal });
  }));
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${program} printed no listening line in 15 s:\n${stderr}`)), 15000);
    child.stderr.on('data', (d) => {
      stderr += d;
      const m = LISTENING.exec(stderr);
      if (m) { clearTimeout(timer); resolve(Number(m[2])); }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${program} ended (${code ?? signal}) before listening:\n${stderr}`));
    });
  });
  return {
    port,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(killer);
      }
      return exited;
    },
  };
}

export async function startDemoService() {
  const proc = await startListening(paths.demoService, ['--listen', '127.0.0.1', '--port', '0']);
  return { ...proc, hostAndPort: `127.0.0.1:${proc.port}` };
}

// The extension's own demonstration server host, in force when no other is given.
export const DEFAULT_SERVER_HOST = 'localhost:5101';

// The extension copied into a fresh folder (it keeps Cache/ and its error file beside itself) and
// served under /multisoap; its endpoint URLs point at serverHost ("127.0.0.1:PORT"), or at the
// default host when serverHost is null. env and args: further environment and command-line arguments.
export async function startExtensionHost(serverHost, env = {}, args = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'multisoap-browser-'));
  let proc;
  try {
    const library = path.join(dir, path.basename(paths.extension));
    fs.copyFileSync(paths.extension, library);
    proc = await startListening(
      paths.extensionHost,
      ['--extension', library, '--mount', MOUNT, '--listen', '127.0.0.1', '--port', '0', '--drain-grace', '0', ...args],
      { ...env, MULTISOAP_SERVER_HOST: serverHost ?? undefined });
  } catch (e) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  const origin = `http://127.0.0.1:${proc.port}`;
  return {
    ...proc,
    dir,
    origin,
    startUrl: `${origin}${MOUNT}/start`,
    execUrl: `${origin}${MOUNT}/EXEC`,
    endpoints: endpointUrls(serverHost ?? DEFAULT_SERVER_HOST),
    async stop() {
      const result = await proc.stop();
      fs.rmSync(dir, { recursive: true, force: true });
      return result;
    },
  };
}

// A loopback port on which nobody listens: connections to it are refused.
// Below the kernel's ephemeral range (32768 and up), so that none of the suite's outgoing connections
// takes the port before the server meant for it binds it.
export async function closedPort() {
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = 20000 + Math.floor(Math.random() * (32768 - 20000));
    const server = net.createServer();
    const bound = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (bound) {
      await new Promise((resolve) => server.close(resolve));
      return port;
    }
  }
  throw new Error('no free port');
}

// ---------------------------------------------------------------------------------------------
// Fake SOAP peer: by default a service that stores one value, like the real one; a test can make
// it answer otherwise or hold its replies.

const SOAP_ENV = 'http://schemas.xmlsoap.org/soap/envelope/';
const SOAP_ENC = 'http://schemas.xmlsoap.org/soap/encoding/';

export function xmlEscape(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function xmlUnescape(text) {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|amp|quot|apos);/g, (_, e) => {
    if (e[0] === '#') return String.fromCodePoint(e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" }[e];
  });
}

export function soapEnvelope(bodyXml) {
  return '<?xml version="1.0" encoding="UTF-8"?>' +
    `<SOAP-ENV:Envelope xmlns:SOAP-ENV="${SOAP_ENV}" xmlns:xsd="http://www.w3.org/2001/XMLSchema"` +
    ` xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="${SOAP_ENC}">` +
    `<SOAP-ENV:Body SOAP-ENV:encodingStyle="${SOAP_ENC}">${bodyXml}</SOAP-ENV:Body></SOAP-ENV:Envelope>`;
}

// A SOAP Fault reply; faultstringXml is put into the envelope as it is (already escaped).
export function faultReply(faultstringXml) {
  return {
    status: 500,
    headers: { 'Content-Type': 'text/xml' },
    body: soapEnvelope('<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>' +
      `<faultstring>${faultstringXml}</faultstring></SOAP-ENV:Fault>`),
  };
}

export async function startFakePeer() {
  const requests = [];
  const waiters = [];
  let value = '';
  let answer = null;      // (request) => {status, headers, body}, or null for the storing service
  let held = null;        // replies waiting for release() while holding
  const sockets = new Set();

  function serviceReply(req) {
    if (req.operation === 'SetValue') {
      value = req.value ?? '';
      return { status: 200, headers: { 'Content-Type': 'text/xml' },
        body: soapEnvelope('<NS1:SetValueResponse xmlns:NS1="urn:uIntf-IMyInterface"/>') };
    }
    return { status: 200, headers: { 'Content-Type': 'text/xml' },
      body: soapEnvelope('<NS1:GetValueResponse xmlns:NS1="urn:uIntf-IMyInterface">' +
        `<return xsi:type="xsd:string">${xmlEscape(value)}</return></NS1:GetValueResponse>`) };
  }

  const server = http.createServer((q, res) => {
    const chunks = [];
    q.on('data', (c) => chunks.push(c));
    q.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const action = (q.headers.soapaction || '').replace(/^"|"$/g, '');
      const m = /<aValue\b[^>]*?(?:\/>|>([\s\S]*?)<\/aValue>)/.exec(body);
      const req = {
        method: q.method, path: q.url, headers: q.headers, body, soapAction: action,
        operation: action.split('#')[1] || null,
        value: m ? xmlUnescape(m[1] ?? '') : undefined,
      };
      const send = () => {
        const r = q.method !== 'POST'
          ? { status: 200, headers: { 'Content-Type': 'text/plain' }, body: 'IMyInterface endpoint\n' }
          : (answer ? answer(req) : serviceReply(req));
        res.writeHead(r.status, r.headers);
        res.end(r.body);
      };
      if (q.method === 'POST') {
        requests.push(req);
        waiters.splice(0).forEach((w) => w());
      }
      if (held && q.method === 'POST') held.push(send); else send();
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    port,
    hostAndPort: `127.0.0.1:${port}`,
    requests,                                    // SOAP POSTs in arrival order
    get value() { return value; },
    set value(v) { value = v; },
    answerWith(fn) { answer = fn; },             // null: back to the storing service
    hold() { held = held || []; },
    release() { const h = held || []; held = null; h.forEach((send) => send()); },
    // Resolves once at least n SOAP requests have arrived.
    async waitForRequests(n, timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      while (requests.length < n) {
        if (Date.now() > deadline) throw new Error(`fake peer: ${requests.length} of ${n} requests arrived`);
        await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 200); });
      }
    },
    async stop() {
      held = null;
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Another web site: pages listening on 127.0.0.1 but addressed as "localhost", which the browser
// takes for another site than 127.0.0.1 (another port alone would be the same site).

// pageFor(url) gives a path's HTML, or null for 404. hostName names it in its origin: "localhost" is
// another site than the extension's 127.0.0.1, "127.0.0.1" the same site on another port.
export async function startOtherSite(pageFor, hostName = 'localhost') {
  const server = http.createServer((q, res) => {
    const html = pageFor(new URL(q.url, 'http://localhost'));
    res.writeHead(html === null ? 404 : 200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html ?? '');
  });
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://${hostName}:${server.address().port}`,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Browser

const CHROMIUM_ARGS = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic'];

function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir, name);
      try { fs.accessSync(candidate, fs.constants.X_OK); return candidate; } catch { /* next */ }
    }
  }
  throw new Error('no chromium on PATH; set CHROMIUM_PATH');
}

export function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: chromiumPath(), args: [...CHROMIUM_ARGS, ...extraArgs] });
}

// A browser whose profile blocks every cookie (the content setting a user picks to refuse cookies).
export async function launchCookieBlockingContext() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'multisoap-nocookies-'));
  fs.mkdirSync(path.join(profile, 'Default'));
  fs.writeFileSync(path.join(profile, 'Default', 'Preferences'),
    JSON.stringify({ profile: { default_content_setting_values: { cookies: 2 } } }));
  const context = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath(), args: CHROMIUM_ARGS });
  return {
    context,
    async close() { await context.close(); fs.rmSync(profile, { recursive: true, force: true }); },
  };
}

// The URL a frame shows once it has left its first empty document (a refused frame ends on the
// browser's own error page, which fires no event the test could wait for).
export async function navigatedFrameUrl(frame, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (frame.url() === 'about:blank' && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return frame.url();
}

export function isSubmission(request) {
  return request.method() === 'POST' && new URL(request.url()).pathname === `${MOUNT}/EXEC`;
}

export function submittedFields(request) {
  return Object.fromEntries(new URLSearchParams(request.postData() || ''));
}

// One user's page: its alerts are accepted and kept, its console errors and script errors kept,
// its page submissions recorded.
export class UserPage {
  static async open(context, host) {
    const user = new UserPage(await context.newPage());
    await user.page.goto(host.startUrl);
    await user.ready();
    return user;
  }

  constructor(page) {
    this.page = page;
    this.alerts = [];
    this.errors = [];
    this.submissions = [];
    this.alertWaiters = [];
    page.on('dialog', async (dialog) => {
      this.alerts.push(dialog.message());
      this.alertWaiters.splice(0).forEach((w) => w());
      await dialog.accept().catch(() => {});
    });
    page.on('console', (m) => {
      if (m.type() === 'error') this.errors.push(`${m.text()} (${m.location().url || 'no source'})`);
    });
    page.on('pageerror', (e) => this.errors.push(String(e)));
    page.on('request', (r) => { if (isSubmission(r)) this.submissions.push(submittedFields(r)); });
  }

  // Loaded completely and no longer covered: the GetValue button of section 1 takes a click.
  async ready() {
    await this.page.waitForFunction(() => {
      const button = document.getElementById('WebButton1');
      if (document.readyState !== 'complete' || !button) return false;
      const r = button.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === button;
    }, null, { timeout: 15000 });
  }

  // After a move in the history: the page has gone forward as far as it goes (pages undo a step
  // back at once) and is ready.
  async settleInHistory() {
    await this.page.waitForFunction(() => !navigation.canGoForward && document.readyState === 'complete',
      null, { timeout: 15000 });
    await this.ready();
  }

  async fill(id, text) {
    await this.page.locator(`#${id}`).fill(text);
  }

  async texts() {
    return this.page.evaluate((ids) => ids.map((id) => document.getElementById(id).value), EDITS);
  }

  // Presses a button like a user and waits until the page sent back is ready.
  async press(id) {
    const loaded = this.page.waitForEvent('load', { timeout: 30000 });
    await this.page.locator(`#${id}`).click();
    await loaded;
    await this.ready();
  }

  // Resolves once at least n alerts have been shown.
  async alertCount(n, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (this.alerts.length < n) {
      if (Date.now() > deadline) throw new Error(`${this.alerts.length} of ${n} alerts shown: ${JSON.stringify(this.alerts)}`);
      await new Promise((resolve) => { this.alertWaiters.push(resolve); setTimeout(resolve, 100); });
    }
    return this.alerts;
  }

  // Centre of a control in page coordinates, taken while it is uncovered.
  async centre(id) {
    const box = await this.page.locator(`#${id}`).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }
}

export function ensureArtifactsDir() {
  fs.mkdirSync(paths.artifacts, { recursive: true });
  return paths.artifacts;
}

// A file's servers: a SOAP peer (demo-service unless another is given), extension-host pointing the page
// at it, and a browser; started before the file's tests and stopped after them.
export function useServers(startPeer = startDemoService) {
  const servers = {};
  before(async () => {
    servers.peer = await startPeer();
    servers.host = await startExtensionHost(servers.peer.hostAndPort);
    servers.browser = await launchBrowser();
  });
  after(async () => {
    await servers.browser?.close();
    await servers.host?.stop();
    await servers.peer?.stop();
  });
  return servers;
}
