'use strict';
// The home and network screens: saved networks, peer rows, in-place refresh, escaping.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, calls, emit, snapshot, recent, peer, session, HOST_CODE } = require('./harness');

const env = useBrowser();

const text = (page, selector) => page.locator(selector).evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim());

test('home screen lists the saved networks: last one as a card, the others as rows', async (t) => {
  const cases = [
    { saved: [], card: false, rows: 0 },
    { saved: [recent({ role: 'host', name: 'Solo' })], card: true, rows: 0 },
    {
      saved: [
        recent({ role: 'host', name: '', my_ip: '10.77.0.1' }),
        recent({ host_id: 'c'.repeat(64), role: 'member', name: '' }),
        recent({ host_id: 'd'.repeat(64), role: 'member', name: 'Freitag' }),
      ],
      card: true,
      rows: 2,
    },
  ];
  for (const c of cases) {
    const { page } = await env.open(t, snapshot({ recent: c.saved }));
    assert.equal(await page.locator('.card:not(.flat) .recent').count(), c.card ? 1 : 0, `card for ${c.saved.length}`);
    assert.equal(await page.locator('.card.flat').count(), c.rows ? 1 : 0, `further card for ${c.saved.length}`);
    assert.equal(await page.locator('.more-recent [data-start]').count(), c.rows);
  }

  // Unnamed networks show the page's word for a network, in the page language.
  for (const [lang, word, again] of [['de', 'Netzwerk', 'Wieder starten'], ['en', 'Network', 'Start again']]) {
    const { page } = await env.open(t, snapshot({ lang, recent: cases[2].saved }));
    assert.equal(await text(page, '.recent .info b'), word);
    assert.equal(await text(page, '.more-recent [data-start]:first-child span:first-child'), word);
    assert.equal(await text(page, '.recent .btn'), again);
  }

  // The remove mark is an ordinary icon button, as in the top bar of a dialog.
  const { page: rows } = await env.open(t, snapshot({ recent: cases[2].saved }));
  const mark = await rows.locator('.more-recent [data-forget]').first().evaluate((el) => {
    const c = getComputedStyle(el);
    const icon = getComputedStyle(el.querySelector('svg'));
    const text2 = getComputedStyle(document.documentElement).getPropertyValue('--text-2').trim();
    const probe = document.createElement('span');
    probe.style.color = text2;
    document.body.appendChild(probe);
    const want = getComputedStyle(probe).color;
    probe.remove();
    return { size: [c.width, c.height], icon: [icon.width, icon.height], color: c.color === want };
  });
  assert.deepEqual(mark, { size: ['32px', '32px'], icon: ['18px', '18px'], color: true });

  const { page } = await env.open(t, snapshot({ recent: [recent({ role: 'host', my_ip: '10.77.0.1' }), recent({ host_id: 'e'.repeat(64), my_ip: null })] }));
  assert.equal(await text(page, '.recent .info div'), 'Host Deine IP 10.77.0.1');
  assert.equal(await text(page, '.more-recent .tag'), 'Mitglied');
  assert.equal(await text(page, '.footer'), 'Corvane 0.3.3Virtuelles LAN über das Internet');
  const { page: member } = await env.open(t, snapshot({ recent: [recent({ role: 'member', my_ip: null })] }), { replies: { start_saved: { hold: true } } });
  assert.equal(await text(member, '.recent .info div'), 'Mitglied Noch keine IP');
  assert.equal(await text(member, '.recent .btn'), 'Verbinden');
});

test('the card starts with a spinner, a row without, the remove mark only forgets', async (t) => {
  const saved = [recent({ role: 'host', host_id: '1'.repeat(64) }), recent({ host_id: '2'.repeat(64) })];
  const { page } = await env.open(t, snapshot({ recent: saved }), { replies: { start_saved: { hold: true } } });

  await page.click('.more-recent [data-forget]');
  assert.deepEqual((await calls(page)).filter((c) => c.cmd !== 'get_state' && c.cmd !== 'set_language'), [
    { cmd: 'forget_network', args: { hostId: '2'.repeat(64) } },
  ]);

  await page.click('.recent .btn');
  assert.deepEqual((await calls(page, 'start_saved')).map((c) => c.args), [{ hostId: '1'.repeat(64) }]);
  assert.equal(await page.locator('.recent .btn .spinner').count(), 1);
  await page.evaluate(() => window.__settle('start_saved', 'Host nicht erreichbar'));
  await page.click('.overlay [data-close]');
  assert.equal(await text(page, '.recent .btn'), 'Wieder starten', 'label back after the failure');

  await page.click('.more-recent [data-start] span:first-child');
  assert.deepEqual((await calls(page, 'start_saved')).map((c) => c.args)[1], { hostId: '2'.repeat(64) });
  assert.equal(await page.locator('.spinner').count(), 0, 'a row shows no spinner');
  assert.equal(await page.locator('.recent .btn').isDisabled(), true);
});

test('the network screen refreshes in place and redraws only for another network', async (t) => {
  const start = snapshot({ session: session({ my_ip: null, status: 'starting', status_text: 'Wird gestartet …' }) });
  const { page } = await env.open(t, start);
  await page.evaluate(() => {
    for (const sel of ['.topbar', '.invite', '#leave', '#copy-ip']) document.querySelector(sel).__kept = true;
  });
  const kept = () => page.evaluate(() => ['.topbar', '.invite', '#leave', '#copy-ip'].every((s) => document.querySelector(s).__kept));

  assert.equal(await text(page, '#myip'), '–');
  assert.equal(await text(page, '#status'), 'Wird gestartet …');
  await page.click('#copy-ip');
  assert.equal((await calls(page, 'copy_text')).length, 0, 'nothing to copy without an address');

  await emit(page, snapshot({ session: session({ status: 'online', status_text: 'Bereit', peers: [peer()] }) }));
  assert.equal(await kept(), true, 'drawn once per network');
  assert.equal(await text(page, '#myip'), '10.77.0.1');
  assert.equal(await text(page, '#status'), 'Bereit');
  assert.equal(await page.locator('#status .dot').getAttribute('class'), 'dot good');
  assert.equal(await page.locator('#peers .peer').count(), 1);

  await page.click('#copy-ip');
  assert.deepEqual((await calls(page, 'copy_text')).map((c) => c.args), [{ text: '10.77.0.1' }]);
  assert.equal(await text(page, '#toast'), 'IP kopiert');
  await page.click('#peers .ipchip');
  await page.click('#copy-code');
  assert.deepEqual((await calls(page, 'copy_text')).map((c) => c.args).slice(1), [{ text: '10.77.0.2' }, { text: HOST_CODE }]);
  assert.equal(await text(page, '#toast'), 'Einladungscode kopiert');

  await emit(page, snapshot({ session: session({ network_name: 'Umbenannt', peers: [peer()] }) }));
  assert.equal(await kept(), false, 'a new name draws the screen anew');
  assert.equal(await text(page, '.topbar b'), 'Umbenannt');
});

test('a snapshot that changes nothing leaves the refreshed parts as they are', async (t) => {
  const parts = ['#status .dot', '#peers .peer', '#howto .hint'];
  const running = snapshot({ session: session({ status: 'connecting', status_text: 'Verbinde …', peers: [peer()] }) });
  const { page } = await env.open(t, running);
  await page.evaluate((sels) => {
    for (const sel of sels) document.querySelector(sel).__kept = true;
    getSelection().selectAllChildren(document.querySelector('#myip'));
  }, parts);
  await emit(page, running);
  await emit(page, running);
  const kept = (sels) => sels.map((sel) => document.querySelector(sel).__kept === true);
  // The same dot keeps pulsing, the same rows keep their tooltips, the address stays selected.
  assert.deepEqual(await page.evaluate(kept, parts), [true, true, true]);
  assert.equal(await page.evaluate(() => getSelection().toString()), '10.77.0.1');
  await page.click('#peers .ipchip');
  assert.equal((await calls(page, 'copy_text')).length, 1, 'one copy per click after repeated refreshes');

  await emit(page, snapshot({ session: session({ status: 'online', status_text: 'Bereit', peers: [peer({ rtt_ms: 40 })] }) }));
  assert.deepEqual(await page.evaluate(kept, parts), [false, false, true]);
  assert.equal(await page.locator('#status .dot').getAttribute('class'), 'dot good');
  assert.equal(await text(page, '#peers .ms'), '40 ms');
  await page.click('#peers .ipchip');
  assert.equal((await calls(page, 'copy_text')).length, 2);
});

test('status dots follow the status', async (t) => {
  const { page } = await env.open(t, snapshot({ session: session() }));
  for (const [status, classes] of [
    ['online', 'dot good'],
    ['starting', 'dot ok pulse'],
    ['connecting', 'dot ok pulse'],
    ['waiting', 'dot bad pulse'],
    ['rejected', 'dot bad'],
    ['constructor', 'dot '],
  ]) {
    await emit(page, snapshot({ session: session({ status }) }));
    assert.equal(await page.locator('#status .dot').getAttribute('class'), classes, status);
  }
});

test('peer rows show quality, latency and path, offline peers faded', async (t) => {
  const peers = [
    peer({ id: 'abc', name: 'milan', ip: '10.77.0.2', rtt_ms: 23, path: 'direct', quality: 'good' }),
    peer({ id: '', name: 'ronja', ip: '10.77.0.3', rtt_ms: null, path: 'none', quality: 'pending' }),
    peer({ id: 'x', name: 'Ida', ip: '10.77.0.9', online: false, rtt_ms: 12, path: 'direct', quality: 'offline' }),
    peer({ id: 'y', name: 'Tom', ip: '10.77.0.4', rtt_ms: 140, path: 'via-host', quality: 'bad' }),
  ];
  const { page } = await env.open(t, snapshot({ session: session({ peers }) }));
  const rows = await page.locator('#peers .peer').evaluateAll((els) =>
    els.map((el) => ({
      avatar: el.querySelector('.avatar').textContent,
      color: getComputedStyle(el.querySelector('.avatar')).backgroundColor,
      sub: [...el.querySelector('.sub').children].map((c) => c.textContent.trim()),
      tip: el.querySelector('.sub').getAttribute('title'),
      signal: (el.querySelector('.bars') || el.querySelector('.quality > .dot')).className,
      opacity: getComputedStyle(el).opacity,
      chip: el.querySelector('.ipchip').dataset.copyIp,
    })),
  );
  assert.deepEqual(rows, [
    { avatar: 'M', color: 'rgb(111, 125, 74)', sub: ['Sehr gut', '·', '23 ms · Direkt'], tip: 'Eure Rechner sind direkt miteinander verbunden – der schnellste Weg.', signal: 'bars good', opacity: '1', chip: '10.77.0.2' },
    { avatar: 'R', color: 'rgb(168, 123, 44)', sub: ['Verbinde …'], tip: null, signal: 'bars pending', opacity: '1', chip: '10.77.0.3' },
    { avatar: 'I', color: rows[2].color, sub: ['Offline'], tip: 'Eure Rechner sind direkt miteinander verbunden – der schnellste Weg.', signal: 'dot', opacity: '0.55', chip: '10.77.0.9' },
    { avatar: 'T', color: rows[3].color, sub: ['Schwach', '·', '140 ms · Über Host'], tip: 'Die direkte Verbindung wird gerade aufgebaut. Bis dahin leitet der Host die Daten weiter.', signal: 'bars bad', opacity: '1', chip: '10.77.0.4' },
  ]);
  assert.equal(await page.locator('#peers .ms.good').textContent(), '23 ms');
  assert.equal(await page.locator('#peers .tag').count(), 0);

  // The English page shows the same rows in English, path tooltips included.
  const { page: en } = await env.open(t, snapshot({ lang: 'en', session: session({ role: 'member', peers: [peer({ is_host: true, name: 'Falke', path: 'relay', rtt_ms: 60, quality: 'ok' })] }) }));
  assert.equal(await text(en, '#peers .who'), 'Falke Host Okay·60 ms · Via relay');
  assert.match(await en.locator('#peers .sub').getAttribute('title'), /^A direct connection wasn’t possible/);
});

test('empty lists, a rejection and the how-to hints', async (t) => {
  const { page } = await env.open(t, snapshot({ session: session({ my_ip: null, peers: [] }) }));
  assert.equal(await text(page, '#peers'), 'Noch niemand da. Sobald ein Freund beitritt, erscheint er hier.');
  assert.equal(await text(page, '#myip'), '–');
  assert.equal(await text(page, '#howto .hint b.mono'), '10.77.0.1');
  assert.equal(await text(page, '#leave'), 'Netzwerk beenden');

  await emit(page, snapshot({ session: session({ role: 'member', host_id: 'f'.repeat(64), my_ip: '10.77.0.7', peers: [] }) }));
  assert.equal(await text(page, '#peers'), 'Warte auf die anderen …');
  assert.equal(await text(page, '#howto'), '');
  assert.equal(await page.locator('.invite').count(), 0, 'members see no invite card');
  assert.equal(await text(page, '#leave'), 'Netzwerk verlassen');
  assert.equal(await text(page, '.topbar span'), 'Mitglied');

  const hostPeer = peer({ name: 'Falke', ip: '10.77.0.1', is_host: true });
  await emit(page, snapshot({ session: session({ role: 'member', host_id: 'f'.repeat(64), peers: [peer({ ip: '10.77.0.3' }), hostPeer] }) }));
  assert.equal(
    await text(page, '#howto'),
    'Im Spiel oder Emulator verbindest du dich mit der IP des Hosts: 10.77.0.1. Ein Klick auf eine IP kopiert sie.',
  );

  await emit(page, snapshot({ session: session({ role: 'member', host_id: 'f'.repeat(64), status: 'rejected', status_text: 'Das Netzwerk ist voll.', peers: [hostPeer] }) }));
  assert.equal(await text(page, '#status'), 'Das Netzwerk ist voll.');
  assert.equal(await text(page, '#howto .hint.error-box'), 'Das Netzwerk ist voll.');
  assert.equal(await page.locator('#howto .hint:not(.error-box)').count(), 0);
});

test('values from the snapshot are shown as text, never as markup', async (t) => {
  const evil = (tag) => `<img src="x" data-evil="${tag}">&amp;"'`;
  const state = snapshot({
    name: evil('name'),
    version: evil('version'),
    data_dir: evil('dir'),
    recent: [recent({ role: 'host', name: evil('recent'), my_ip: evil('myip'), host_id: 'id"><b data-evil="id">' })],
  });
  const { page } = await env.open(t, state);
  assert.equal(await text(page, '.topbar span'), `Hallo, ${evil('name')}`);
  assert.equal(await text(page, '.recent .info b'), evil('recent'));
  assert.equal(await page.locator('.recent .btn').getAttribute('data-start'), 'id"><b data-evil="id">');
  await page.click('#settings');
  assert.equal(await page.locator('#myname').inputValue(), evil('name'));
  assert.match(await text(page, '.overlay .small.muted:last-child'), /^Corvane <img src="x" data-evil="version">&amp;"'Daten: <img src="x" data-evil="dir">/);
  await page.click('.overlay [data-close]');
  await page.click('#create');
  assert.equal(await page.locator('#netname').inputValue(), `${evil('name')}s Netzwerk`);
  await page.click('.overlay [data-close]');

  const net = session({
    network_name: evil('net'),
    status_text: evil('status'),
    code: evil('code'),
    my_ip: evil('ip'),
    peers: [peer({ name: evil('peer'), ip: evil('peerip'), quality: '"><b data-evil="q">', id: evil('id') })],
  });
  await emit(page, snapshot({ name: 'Falke', session: net }));
  assert.equal(await text(page, '.topbar b'), evil('net'));
  assert.equal(await text(page, '#status'), evil('status'));
  assert.equal(await text(page, '#code'), evil('code'));
  assert.equal(await text(page, '#myip'), evil('ip'));
  assert.equal(await text(page, '#howto b.mono'), evil('ip'));
  assert.equal(await text(page, '#peers .who > b'), evil('peer'));
  assert.equal(await text(page, '#peers .avatar'), '<');
  assert.equal(await page.locator('#peers .ipchip').getAttribute('data-copy-ip'), evil('peerip'));

  await emit(page, snapshot({ name: 'Falke', session: { ...net, status: 'rejected' } }));
  assert.equal(await text(page, '#howto .error-box'), evil('status'));
  await page.evaluate(() => showError({ message: '<img src="x" data-evil="error">' }));
  assert.equal(await text(page, '.overlay .muted'), '<img src="x" data-evil="error">');

  assert.equal(await page.locator('[data-evil]').count(), 0, 'no markup from the snapshot entered the page');
  assert.equal(await page.locator('img[src="x"]').count(), 0);
});

// The look is the style sheet's alone.
test('no screen or dialog carries an inline style', async (t) => {
  const peers = [peer({ id: 'abc' }), peer({ id: 'x', ip: '10.77.0.9', online: false, quality: 'offline' })];
  for (const state of [
    snapshot({ name: '' }),
    snapshot({ recent: [recent(), recent({ host_id: 'c'.repeat(64) })] }),
    snapshot({ session: session({ peers }) }),
  ]) {
    const { page } = await env.open(t, state);
    await page.evaluate(() => [openCreate, openJoin, openSettings, openHelp, () => showError('Fehler')].forEach((open) => open()));
    assert.equal(await page.locator('.overlay').count(), 5);
    assert.deepEqual(await page.locator('[style]').evaluateAll((els) => els.map((el) => el.outerHTML)), []);
  }
});

test('the top bar spans the window at every width while the content stays in its column', async (t) => {
  const long = 'Ein sehr langer Netzwerkname, der nicht in eine Zeile passt';
  for (const width of [380, 640, 1280]) {
    const state = snapshot({ recent: [recent({ role: 'host', name: long })] });
    const { page } = await env.open(t, state, { viewport: { width, height: 700 } });
    const home = await page.evaluate(() => {
      const bar = document.querySelector('.topbar').getBoundingClientRect();
      const card = document.querySelector('.card').getBoundingClientRect();
      const name = document.querySelector('.recent .info b');
      return {
        bar: [bar.left, bar.right],
        window: document.documentElement.clientWidth,
        card: card.width,
        nameLines: Math.round(name.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight)),
        ellipsis: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
      };
    });
    assert.equal(home.bar[0], 0, `width ${width}`);
    assert.ok(home.bar[1] >= home.window, `width ${width}: ${home.bar[1]} < ${home.window}`);
    assert.ok(home.card <= 560, `width ${width}: card ${home.card}`);
    assert.equal(home.nameLines, 1);
    assert.equal(home.ellipsis, true);

    await emit(page, snapshot({ session: session() }));
    const code = await page.evaluate(() => {
      const box = document.querySelector('#code');
      return { fits: box.scrollWidth <= box.clientWidth, style: getComputedStyle(box).borderTopStyle };
    });
    assert.deepEqual(code, { fits: true, style: 'dashed' }, `width ${width}`);
  }
});
