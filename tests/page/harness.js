'use strict';
// Serves ui/ on loopback under the window's content policy and drives Debian's chromium
// against it, with a scripted __SHELL__ in place of the program.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run `npm ci` in tests/page (scripts/setup.sh does it)');
}

const UI = path.resolve(__dirname, '../../ui');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

// The shell answers every path: the exact file, then path + ".html", path + "/index.html", "index.html".
function resolveAsset(urlPath) {
  const candidates = [urlPath, urlPath + '.html', urlPath.replace(/\/$/, '') + '/index.html', '/index.html'];
  for (const c of candidates) {
    const file = path.join(UI, path.normalize(decodeURIComponent(c)));
    if (!file.startsWith(UI + path.sep)) continue;
    try {
      if (fs.statSync(file).isFile()) return file;
    } catch {
      // try the next candidate
    }
  }
  return null;
}

async function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(urlPath);
    const file = resolveAsset(urlPath);
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    const ext = path.extname(file);
    const headers = { 'Content-Type': TYPES[ext] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (ext === '.html') headers['Content-Security-Policy'] = POLICY;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
}

// Runs in the page before app.js. Every invocation is recorded; get_state answers the
// scripted snapshot; a command listed in `replies` fails with its text, or waits until the
// test settles it (hold), or answers its value.
function fakeShell(config) {
  const clone = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  window.__calls = [];
  window.__pending = {};
  window.__listeners = {};
  window.__replies = config.replies || {};
  if (config.noLanguage) {
    Object.defineProperty(Navigator.prototype, 'language', { get: () => '' });
  }
  window.__emit = (payload) => {
    for (const handler of window.__listeners.state || []) handler({ payload: clone(payload) });
  };
  window.__settle = (cmd, error, value = null) => {
    const list = window.__pending[cmd] || [];
    const p = list.shift();
    if (!p) throw new Error('nothing pending for ' + cmd);
    if (error === undefined || error === null) p.resolve(clone(value));
    else p.reject(error);
  };
  window.__SHELL__ = {
    core: {
      invoke(cmd, args) {
        window.__calls.push({ cmd, args: clone(args) });
        const reply = window.__replies[cmd];
        if (cmd === 'get_state' && !(reply && reply.hold)) return Promise.resolve(clone(config.state));
        if (reply && reply.hold) {
          return new Promise((resolve, reject) => {
            (window.__pending[cmd] = window.__pending[cmd] || []).push({ resolve, reject });
          });
        }
        if (reply && 'error' in reply) return Promise.reject(reply.error);
        return Promise.resolve(null);
      },
    },
    event: {
      listen(name, handler) {
        (window.__listeners[name] = window.__listeners[name] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
}

// Opens the page with the given snapshot; `options` may set replies, locale, colorScheme,
// noLanguage, viewport, clock (install a fake clock before load) and noWait (do not wait for
// the first screen, for a get_state that the test holds).
async function openPage(browser, server, state, options = {}) {
  const context = await browser.newContext({
    locale: options.locale || 'de-DE',
    colorScheme: options.colorScheme || 'light',
    viewport: options.viewport || { width: 560, height: 760 },
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (options.clock) await page.clock.install();
  await page.addInitScript(fakeShell, { state, replies: options.replies, noLanguage: options.noLanguage });
  await page.goto(server.url + 'index.html');
  await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'get_state'));
  if (!options.noWait) await page.waitForFunction(() => document.querySelector('#app .view') !== null);
  return { page, context, errors };
}

const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => !c || x.cmd === c), cmd);
const emit = (page, snapshot) => page.evaluate((s) => window.__emit(s), snapshot);

// Snapshot builders with every key the page relies on.
function snapshot(over = {}) {
  return {
    version: '0.3.3',
    lang: null,
    theme: null,
    name: 'Falke',
    data_dir: 'C:\\Users\\falke\\AppData\\Local\\Corvane',
    recent: [],
    session: null,
    ...over,
  };
}

const HOST_ID = 'a'.repeat(64);
const HOST_CODE = 'CV-' + 'V'.repeat(51) + 'Q';

function recent(over = {}) {
  return { host_id: HOST_ID, role: 'member', name: 'Abendrunde', my_ip: '10.77.0.4', code: HOST_CODE, member_count: 2, ...over };
}

function peer(over = {}) {
  return {
    id: 'b'.repeat(64),
    name: 'Milan',
    ip: '10.77.0.2',
    online: true,
    is_host: false,
    rtt_ms: 23,
    path: 'direct',
    quality: 'good',
    ...over,
  };
}

function session(over = {}) {
  return {
    role: 'host',
    host_id: HOST_ID,
    code: HOST_CODE,
    status: 'online',
    status_text: 'Bereit',
    network_name: 'Falkes Netzwerk',
    my_ip: '10.77.0.1',
    peers: [],
    ...over,
  };
}

module.exports = { startServer, launch, openPage, calls, emit, snapshot, recent, peer, session, HOST_ID, HOST_CODE, UI };

// Registers one server and one browser for a test file; `open(t, state, options)` opens a
// page in a fresh context that is closed when test t ends.
function useBrowser() {
  const { before, after } = require('node:test');
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launch();
  });
  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.server) await env.server.close();
  });
  env.open = async (t, state, options) => {
    const opened = await openPage(env.browser, env.server, state, options);
    t.after(() => opened.context.close());
    return opened;
  };
  return env;
}

module.exports.useBrowser = useBrowser;
