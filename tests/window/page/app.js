'use strict';
// Scripted page of the window test: drives the bridge and reports what it saw.
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.effectiveDirective || e.violatedDirective, uri: e.blockedURI });
});

function loadImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve('loaded');
    img.onerror = () => resolve('refused');
    img.src = src;
  });
}

function loadScript(src) {
  return new Promise((resolve) => {
    const s = document.createElement('script');
    s.onload = () => resolve('loaded');
    s.onerror = () => resolve('refused');
    s.src = src;
    document.head.appendChild(s);
  });
}

function waitFor(check, ms) {
  return new Promise((resolve) => {
    const start = Date.now();
    const tick = () => (check() || Date.now() - start > ms ? resolve(check()) : setTimeout(tick, 20));
    tick();
  });
}

async function main() {
  const shell = window.__SHELL__;
  const results = { shellType: typeof shell, inlineRan: window.inlineRan === true };
  const events = [];
  const calls = { thrower: 0, removed: 0, names: [] };
  // A handler that throws keeps none of the others from running; an unlistened one hears nothing.
  await shell.event.listen('state', () => { calls.thrower++; throw new Error('handler fault'); });
  await shell.event.listen('state', (e) => { calls.names.push(e.event); events.push(e.payload); });
  const unlisten = await shell.event.listen('state', () => { calls.removed++; });
  unlisten();
  await shell.event.listen('other', () => { calls.removed++; });
  results.first = await shell.core.invoke('get_state');
  results.bumpReply = await shell.core.invoke('bump', { by: 2 });
  await waitFor(() => events.length > 0, 5000);
  results.events = events.slice();
  results.calls = calls;
  results.second = await shell.core.invoke('get_state');
  try { await shell.core.invoke('fail_please', {}); } catch (e) { results.failed = e; }
  try { await shell.core.invoke('no_such_command'); } catch (e) { results.unknown = e; }
  results.dropped = await shell.core.invoke('drop_reply').then(() => 'resolved', (e) => e);
  results.copied = await shell.core.invoke('copy_text', { text: 'CV-Grüße – „ok“' });
  results.selfImage = await loadImage('/pixel.png');
  results.dataImage = await loadImage('data:image/png;base64,' +
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==');
  results.remoteImage = await loadImage('http://127.0.0.1:9/blocked.png');
  results.remoteScript = await loadScript('http://127.0.0.1:9/blocked.js');
  results.text = 'Grüße – „ok“';
  results.violations = violations;
  document.getElementById('log').textContent = 'Zähler ' + results.second.counter + ', Ereignisse ' + events.length;
  await shell.core.invoke('report', results);
  if (results.first.confirm) {
    const answer = window.confirm('Wirklich alles entfernen?');
    shell.core.invoke('confirmed', { answer }).catch(() => {});
  }
}

main().catch((e) => window.__SHELL__.core.invoke('report', { error: String(e && e.stack || e) }));
