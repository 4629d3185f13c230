'use strict';
// Page start-up: screen choice, the one automatic start, language and theme, text lookup,
// and the page files under the content policy.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useBrowser, calls, emit, snapshot, recent, session, HOST_ID, UI } = require('./harness');

const env = useBrowser();

const screenOf = (page) =>
  page.evaluate(() => {
    if (document.querySelector('#app .view.hero #name')) return 'welcome';
    if (document.querySelector('#app #create')) return 'home';
    if (document.querySelector('#app #leave')) return 'network';
    return 'none';
  });

test('each snapshot chooses its screen', async (t) => {
  const cases = [
    { name: 'empty name wins over everything', state: snapshot({ name: '', recent: [recent()], session: session() }), want: 'welcome' },
    { name: 'name and no network', state: snapshot({ recent: [recent({ role: 'host' })] }), want: 'home' },
    { name: 'name and a running network', state: snapshot({ session: session() }), want: 'network' },
  ];
  for (const c of cases) {
    const { page, errors } = await env.open(t, c.state);
    assert.equal(await screenOf(page), c.want, c.name);
    assert.deepEqual(errors, [], c.name);
  }

  const { page } = await env.open(t, snapshot({ name: '' }));
  for (const [state, want] of [
    [snapshot(), 'home'],
    [snapshot({ session: session() }), 'network'],
    [snapshot({ name: '', session: session() }), 'welcome'],
  ]) {
    await emit(page, state);
    assert.equal(await screenOf(page), want);
  }
});

test('a saved member network is started once at load, a host network never', async (t) => {
  const member = recent({ role: 'member', host_id: HOST_ID });
  const cases = [
    { name: 'member first', state: snapshot({ recent: [member, recent({ host_id: 'c'.repeat(64), role: 'host' })] }), want: 1 },
    { name: 'host first', state: snapshot({ recent: [recent({ role: 'host' }), member] }), want: 0 },
    { name: 'nothing saved', state: snapshot({ recent: [] }), want: 0 },
    { name: 'a network runs', state: snapshot({ recent: [member], session: session() }), want: 0 },
    { name: 'no name yet', state: snapshot({ name: '', recent: [member] }), want: 0 },
  ];
  for (const c of cases) {
    const { page } = await env.open(t, c.state, { replies: { start_saved: { hold: true } } });
    const starts = await calls(page, 'start_saved');
    assert.equal(starts.length, c.want, c.name);
    if (c.want) {
      assert.deepEqual(starts[0].args, { hostId: HOST_ID });
      assert.equal(await page.locator('.spinner').count(), 0, 'the automatic start shows no spinner');
      assert.equal(await page.locator('#create').isDisabled(), true, 'busy while it runs');
      await page.evaluate(() => window.__settle('start_saved'));
      assert.equal(await page.locator('#create').isDisabled(), false);
      // Back on a home screen drawn anew: still no second start in this page load.
      await emit(page, snapshot({ recent: [recent({ name: 'geändert' })] }));
      assert.equal((await calls(page, 'start_saved')).length, 1, 'at most once per load');
    }
  }
});

test('a failing automatic start shows the error and is not retried', async (t) => {
  const { page } = await env.open(t, snapshot({ recent: [recent()] }), {
    replies: { start_saved: { error: 'Host nicht erreichbar: timeout' } },
  });
  await page.locator('.overlay').waitFor();
  assert.equal(await page.locator('.overlay .muted').textContent(), 'Host nicht erreichbar: timeout');
  await emit(page, snapshot({ recent: [recent({ name: 'anders' })] }));
  assert.equal((await calls(page, 'start_saved')).length, 1);
});

test('the page language comes from the web view, the snapshot override wins', async (t) => {
  const cases = [
    { locale: 'de-AT', want: 'de' },
    { locale: 'en-US', want: 'en' },
    { locale: 'fr-FR', want: 'en' },
    { locale: 'en-US', noLanguage: true, want: 'de' },
    { locale: 'de-DE', lang: 'en', want: 'en' },
    { locale: 'en-GB', lang: 'de', want: 'de' },
  ];
  const heading = { de: 'Willkommen bei Corvane', en: 'Welcome to Corvane' };
  for (const c of cases) {
    const label = JSON.stringify(c);
    const { page } = await env.open(t, snapshot({ name: '', lang: c.lang || null }), { locale: c.locale, noLanguage: c.noLanguage });
    assert.equal(await page.locator('h1').textContent(), heading[c.want], label);
    assert.equal(await page.evaluate(() => document.documentElement.lang), c.want, label);
    const sent = await calls(page, 'set_language');
    assert.deepEqual(sent.map((x) => x.args), [{ english: c.want === 'en' }], label);
  }
});

test('the language override applies to a screen drawn before get_state answered, and only once', async (t) => {
  const { page } = await env.open(t, null, { locale: 'de-DE', replies: { get_state: { hold: true } }, noWait: true });
  await page.waitForFunction(() => window.__listeners.state && window.__pending.get_state);
  await emit(page, snapshot({ name: '', lang: 'en' }));
  assert.equal(await page.locator('h1').textContent(), 'Willkommen bei Corvane', 'drawn with the load language');
  await page.evaluate((s) => window.__settle('get_state', null, s), snapshot({ name: '', lang: 'en' }));
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.locator('h1').textContent(), 'Welcome to Corvane');
  // Later snapshots' lang is not looked at again.
  await emit(page, snapshot({ name: '', lang: 'de' }));
  assert.equal(await page.locator('h1').textContent(), 'Welcome to Corvane');
});

test('text lookup falls back to German, then to the key, and fills placeholders', async (t) => {
  const { page } = await env.open(t, snapshot({ lang: 'en' }));
  const got = await page.evaluate(() => {
    const keysDe = Object.keys(T.de);
    const keysEn = Object.keys(T.en);
    const sameKeys = JSON.stringify(keysDe) === JSON.stringify(keysEn);
    const filled = [t('copiedX', 'IP'), t('networkOfX', 'Falke')];
    delete T.en.copied;
    return { count: keysDe.length, sameKeys, filled, german: t('copied'), key: t('noSuchKey') };
  });
  assert.equal(got.count, 75);
  assert.equal(got.sameKeys, true);
  assert.deepEqual(got.filled, ['IP copied', 'Falke’s network']);
  assert.equal(got.german, 'Kopiert');
  assert.equal(got.key, 'noSuchKey');

  const { page: de } = await env.open(t, snapshot());
  assert.deepEqual(await de.evaluate(() => [t('copiedX', 'IP'), t('networkOfX', 'Falke')]), ['IP kopiert', 'Falkes Netzwerk']);
  assert.equal(
    await de.evaluate(() => t('howtoHostX', '<b class="mono">10.77.0.1</b>')),
    'Im Spiel oder Emulator hostest du ganz normal. Deine Freunde verbinden sich mit deiner IP <b class="mono">10.77.0.1</b>.',
  );
});

// The markup lives in the page's templates: a text that closed or opened an element would break
// the screen that holds it.
test('texts and help answers are plain text', async (t) => {
  const { page } = await env.open(t, snapshot());
  const marked = await page.evaluate(() => {
    const runs = (block) => (block.para || block.list.flat()).map((r) => (typeof r === 'string' ? r : r.bold ?? r.mono ?? ''));
    const help = [...HELP_DE, ...HELP_EN].flatMap((item) => [item.q, ...item.a.flatMap(runs)]);
    return [...Object.values(T.de), ...Object.values(T.en), ...help].filter((text) => /[<>]/.test(text));
  });
  assert.deepEqual(marked, []);
});

test('the theme attribute follows the override, else the system preference', async (t) => {
  const LIGHT = 'rgb(243, 237, 226)';
  const DARK = 'rgb(13, 17, 24)';
  const cases = [
    { theme: 'dark', system: 'light', attr: 'dark', bg: DARK },
    { theme: 'light', system: 'dark', attr: 'light', bg: LIGHT },
    { theme: null, system: 'dark', attr: null, bg: DARK },
    { theme: null, system: 'light', attr: null, bg: LIGHT },
  ];
  for (const c of cases) {
    const label = JSON.stringify(c);
    const { page } = await env.open(t, snapshot({ theme: c.theme }), { colorScheme: c.system });
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), c.attr, label);
    const look = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      return { bg: getComputedStyle(document.body).backgroundColor, scheme: root.colorScheme };
    });
    // The background eases over 0.2 s; wait for the final colour.
    await page.waitForFunction((bg) => getComputedStyle(document.body).backgroundColor === bg, c.bg);
    assert.equal(look.scheme, c.bg === DARK ? 'dark' : 'light', label);
  }
});

test('page files load under the content policy; other origins are refused', async (t) => {
  env.server.requests.length = 0;
  const { page, errors } = await env.open(t, snapshot({ name: '' }));
  await page.evaluate(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.blockedURI));
  });
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready;
    const logo = document.querySelector('img.logo');
    return {
      logo: logo.complete ? logo.naturalWidth : 0,
      fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
      inlineStyle: getComputedStyle(document.querySelector('.hero p')).marginTop,
    };
  });
  assert.equal(loaded.logo, 256);
  assert.ok(loaded.fonts.includes('Inter'), JSON.stringify(loaded.fonts));
  assert.ok(loaded.fonts.includes('Jost'), JSON.stringify(loaded.fonts));
  assert.equal(loaded.inlineStyle, '8px');
  const requested = env.server.requests;
  assert.ok(requested.includes('/schrift/inter-latin-opsz-normal.woff2'), requested.join(' '));
  assert.ok(!requested.includes('/schrift/inter-latin-ext-opsz-normal.woff2'), 'umlauts need only the latin subset');

  // The grain image of the top bar is a data: URL, allowed for images.
  await emit(page, snapshot({ name: 'Ősz' }));
  const extLoaded = await page.waitForFunction(
    () => [...document.fonts].some((f) => f.family === 'Inter' && f.unicodeRange.includes('U+100-24F') && f.status === 'loaded'),
  );
  assert.ok(await extLoaded.jsonValue(), 'ő loads the latin-ext subset');
  assert.ok(env.server.requests.includes('/schrift/inter-latin-ext-opsz-normal.woff2'));

  const foreign = `http://127.0.0.2:${env.server.port}/logo.png`;
  await page.evaluate((src) => {
    const img = document.createElement('img');
    img.src = src;
    document.body.appendChild(img);
  }, foreign);
  await page.waitForFunction(() => window.__violations.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__violations), [foreign]);
  assert.deepEqual(errors.filter((e) => !e.includes('127.0.0.2')), []);
});

test('ui/ holds exactly the nine page files', () => {
  const files = [];
  const walk = (dir, prefix) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(path.join(dir, entry.name), prefix + entry.name + '/');
      else files.push(prefix + entry.name);
    }
  };
  walk(UI, '/');
  assert.deepEqual(files.sort(), [
    '/app.js',
    '/index.html',
    '/logo.png',
    '/schrift/OFL-inter.txt',
    '/schrift/OFL-jost.txt',
    '/schrift/inter-latin-ext-opsz-normal.woff2',
    '/schrift/inter-latin-opsz-normal.woff2',
    '/schrift/jost-latin-600-normal.woff2',
    '/style.css',
  ]);
  // The page is LF; the script, the style sheet and the licence texts are CR LF throughout.
  const lineEnds = (file) => {
    const text = fs.readFileSync(path.join(UI, file), 'latin1');
    const crlf = (text.match(/\r\n/g) || []).length;
    const lf = (text.match(/\n/g) || []).length;
    return crlf === 0 ? 'LF' : crlf === lf && !/\r(?!\n)/.test(text) ? 'CRLF' : 'mixed';
  };
  for (const [file, want] of [['index.html', 'LF'], ['app.js', 'CRLF'], ['style.css', 'CRLF'], ['schrift/OFL-inter.txt', 'CRLF'], ['schrift/OFL-jost.txt', 'CRLF']]) {
    assert.equal(lineEnds(file), want, file);
  }
});
