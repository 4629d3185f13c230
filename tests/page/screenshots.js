'use strict';
// Writes a screenshot of every screen and dialog in both themes to test-results/screenshots/,
// for looking at the page by eye. Not part of the test run: `node screenshots.js`.

const fs = require('node:fs');
const path = require('node:path');
const { startServer, launch, openPage, snapshot, recent, peer, session } = require('./harness');

const OUT = path.join(__dirname, 'test-results', 'screenshots');

const saved = [
  recent({ role: 'member', name: 'Abendrunde mit einem sehr langen Namen für die Ellipse', my_ip: '10.77.0.4' }),
  recent({ host_id: 'c'.repeat(64), role: 'host', name: '', my_ip: '10.77.0.1' }),
  recent({ host_id: 'd'.repeat(64), role: 'member', name: 'Retro-Freitag', my_ip: null }),
];

const peers = [
  peer({ id: 'abc', name: 'Milan', ip: '10.77.0.2', rtt_ms: 23, path: 'direct', quality: 'good' }),
  peer({ id: 'x2', name: 'Ősz', ip: '10.77.0.3', rtt_ms: 74, path: 'relay', quality: 'ok' }),
  peer({ id: 'y3', name: 'Ronja', ip: '10.77.0.5', rtt_ms: 140, path: 'via-host', quality: 'bad' }),
  peer({ id: 'z4', name: 'Tarek', ip: '10.77.0.6', rtt_ms: null, path: 'none', quality: 'pending' }),
  peer({ id: 'w5', name: 'Ida', ip: '10.77.0.9', online: false, rtt_ms: null, path: 'none', quality: 'offline' }),
];

const SCENES = [
  { name: 'welcome', state: snapshot({ name: '' }) },
  { name: 'home', state: snapshot({ recent: saved }) },
  { name: 'home-empty', state: snapshot({ recent: [] }), lang: 'en' },
  { name: 'network-host', state: snapshot({ session: session({ peers }) }) },
  { name: 'network-host-narrow', state: snapshot({ session: session({ peers }) }), viewport: { width: 380, height: 700 } },
  { name: 'network-host-wide', state: snapshot({ session: session({ peers: peers.slice(0, 2) }) }), viewport: { width: 1100, height: 700 } },
  { name: 'network-host-empty', state: snapshot({ session: session({ peers: [], my_ip: null, status: 'starting', status_text: 'Wird gestartet …' }) }) },
  {
    name: 'network-member',
    state: snapshot({
      session: session({
        role: 'member', network_name: 'Abendrunde', my_ip: '10.77.0.4', status: 'connecting', status_text: 'Verbinde …',
        peers: [peer({ id: 'h', name: 'Falke', ip: '10.77.0.1', is_host: true, rtt_ms: 31 }), ...peers.slice(1)],
      }),
    }),
  },
  {
    name: 'network-rejected',
    state: snapshot({ session: session({ role: 'member', status: 'rejected', status_text: 'Das Netzwerk ist voll.', peers: [] }) }),
  },
  { name: 'dialog-create', state: snapshot(), open: '#create' },
  { name: 'dialog-join', state: snapshot(), open: '#join' },
  { name: 'dialog-settings', state: snapshot(), open: '#settings' },
  { name: 'dialog-help', state: snapshot(), open: '#help' },
  {
    name: 'dialog-error',
    state: snapshot({ recent: saved }),
    // The automatic start of the saved member network fails and opens the error dialog.
    replies: { start_saved: { error: 'Host nicht erreichbar: Zeitüberschreitung' } },
  },
];

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const server = await startServer();
  const browser = await launch();
  try {
    for (const scene of SCENES) {
      for (const theme of ['light', 'dark']) {
        const state = { ...scene.state, theme, lang: scene.lang || null };
        const { page, context } = await openPage(browser, server, state, { replies: scene.replies, viewport: scene.viewport });
        if (scene.open) await page.click(scene.open);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(400);
        await page.screenshot({ path: path.join(OUT, `${scene.name}-${theme}.png`), fullPage: true });
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  console.log('screenshots in', OUT);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
