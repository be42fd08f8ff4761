// Several extension-hosts behind haproxy, made with deploy/haproxy/fill-in as ./run --hosts N makes
// them: the site on one loopback port, the service's three paths on another.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { MOUNT, closedPort, endpointUrls, paths, startExtensionHost } from './support.mjs';

// haproxy connects to the hosts from this loopback address, the only one they trust for X-Forwarded-For.
const PROXY_SOURCE = '127.0.0.254';
const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

export function haproxyPath() {
  for (const dir of [...(process.env.PATH || '').split(':'), '/usr/sbin', '/usr/local/sbin']) {
    const candidate = path.join(dir || '.', 'haproxy');
    try { fs.accessSync(candidate, fs.constants.X_OK); return candidate; } catch { /* next */ }
  }
  throw new Error('haproxy is not installed (scripts/ensure-deps installs it)');
}

function accepting(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A self-signed certificate for 127.0.0.1 and localhost, with its key, in one PEM file as haproxy takes it.
function selfSignedPem(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const pem = path.join(dir, 'site.pem');
  fs.writeFileSync(pem, Buffer.concat([fs.readFileSync(cert), fs.readFileSync(key)]), { mode: 0o600 });
  return pem;
}

// count hosts whose SOAP calls go through haproxy's service frontend to serviceHost ("127.0.0.1:PORT").
// tls: haproxy ends TLS for the site (HTTP/2 and HTTP/1.1), as ./run --tls has it, with a self-signed
// certificate.
export async function startBalancedSite(serviceHost, count, { tls = false } = {}) {
  const program = haproxyPath();
  const sitePort = await closedPort();
  const serviceFrontend = `127.0.0.1:${await closedPort()}`;
  const help = execFileSync(paths.extensionHost, ['--help'], { encoding: 'utf8' });
  // Every connection to a host comes from haproxy: the per-address limit is haproxy's.
  const hostArgs = help.includes('--max-connections-per-address') ? ['--max-connections-per-address', '0'] : [];
  const hosts = [];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'multisoap-balancer-'));
  let haproxy;
  let exited;
  const stop = async () => {
    for (const host of hosts) await host.stop();
    if (haproxy && haproxy.exitCode === null && haproxy.signalCode === null) {
      haproxy.kill('SIGTERM');
      const killer = setTimeout(() => haproxy.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(killer);
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (let i = 0; i < count; i++) {
      hosts.push(await startExtensionHost(serviceFrontend, { MULTISOAP_TRUSTED_PROXIES: PROXY_SOURCE }, hostArgs));
    }
    const fillIn = ['--site-bind', `127.0.0.1:${sitePort}`, '--mount', MOUNT, '--source', PROXY_SOURCE, '--service-bind', serviceFrontend,
      '--service', serviceHost];
    if (tls) fillIn.push('--tls-pem', selfSignedPem(dir));
    hosts.forEach((host, i) => fillIn.push('--host', `host${i + 1}=127.0.0.1:${host.port}`));
    const config = path.join(dir, 'haproxy.cfg');
    fs.writeFileSync(config, execFileSync(path.join(sourceDir, 'deploy/haproxy/fill-in'), fillIn));
    haproxy = spawn(program, ['-f', config, '-db'], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    haproxy.stderr.on('data', (d) => { stderr += d; });
    running.add(haproxy);
    exited = new Promise((resolve) => haproxy.once('exit', () => { running.delete(haproxy); resolve(); }));
    const deadline = Date.now() + 10000;
    while (!(await accepting(sitePort))) {
      if (haproxy.exitCode !== null || Date.now() > deadline) throw new Error(`haproxy did not start:\n${stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  } catch (e) {
    await stop();
    throw e;
  }
  const origin = `${tls ? 'https' : 'http'}://127.0.0.1:${sitePort}`;
  return {
    origin,
    config: path.join(dir, 'haproxy.cfg'),
    hosts,
    startUrl: `${origin}${MOUNT}/start`,
    endpoints: endpointUrls(serviceFrontend),
    stop,
  };
}
