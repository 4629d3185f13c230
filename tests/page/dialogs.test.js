'use strict';
// Dialogs with their backdrop and Escape rules, the commands they send, the busy guard and
// spinner, the context-menu rule and the toast.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { useBrowser, calls, emit, snapshot, recent, session } = require('./harness');

const env = useBrowser();

const overlays = (page) => page.locator('.overlay').count();
const sent = async (page, cmd) => (await calls(page, cmd)).map((c) => c.args);

test('a press on the backdrop closes a dialog, a press that starts in the box does not', async (t) => {
  const { page } = await env.open(t, snapshot());
  await page.click('#join');
  const box = await page.locator('.dialog').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.equal(await overlays(page), 1, 'released over the backdrop');
  await page.mouse.move(5, 5);
  await page.mouse.down();
  assert.equal(await overlays(page), 0);
  await page.mouse.up();
});

test('Escape closes the dialog that holds the focus and no other', async (t) => {
  const { page } = await env.open(t, snapshot());
  await page.click('#create');
  await page.evaluate(() => showError('oben'));
  assert.equal(await overlays(page), 2);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'netname');
  await page.keyboard.press('Escape');
  assert.equal(await overlays(page), 1);
  assert.equal(await page.locator('.overlay .muted').textContent(), 'oben', 'the error dialog stays');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  assert.equal(await overlays(page), 1, 'focus outside every dialog closes none');
  await page.click('.overlay [data-close]');
  assert.equal(await overlays(page), 0);
});

test('the create dialog is pre-filled with the network name in the page language', async (t) => {
  const cases = [
    { lang: 'de', name: 'Falke', want: 'Falkes Netzwerk' },
    { lang: 'en', name: 'Falke', want: 'Falke’s network' },
    { lang: 'de', name: 'Ä'.repeat(24), want: 'Ä'.repeat(24) + 's Netzwerk' },
  ];
  for (const c of cases) {
    const { page } = await env.open(t, snapshot({ lang: c.lang, name: c.name }));
    await page.click('#create');
    const input = page.locator('#netname');
    assert.equal(await input.inputValue(), c.want);
    assert.deepEqual(
      await input.evaluate((el) => [document.activeElement === el, el.selectionStart, el.selectionEnd]),
      [true, 0, c.want.length],
      'the whole name is selected',
    );
    await page.click('.overlay #ok');
    assert.deepEqual(await sent(page, 'create_network'), [{ name: c.want }], 'sent as it is, longer than the field allows');
    assert.equal(await overlays(page), 0, 'success closes');
  }

  const { page } = await env.open(t, snapshot());
  await page.click('#create');
  await page.fill('#netname', '');
  await page.press('#netname', 'Enter');
  assert.deepEqual(await sent(page, 'create_network'), [{ name: '' }], 'an emptied field is sent empty');
  await page.click('#create');
  await page.click('.overlay [data-close]');
  assert.equal(await overlays(page), 0, 'cancel closes');
});

test('a failing create keeps its dialog under the error, with its input and label', async (t) => {
  const { page } = await env.open(t, snapshot(), { replies: { create_network: { hold: true } } });
  await page.click('#create');
  await page.fill('#netname', 'Abend');
  await page.evaluate(() => {
    const ok = document.querySelector('.overlay #ok');
    ok.click();
    ok.click();
  });
  assert.equal((await sent(page, 'create_network')).length, 1, 'a second press is refused while the first runs');
  assert.equal(await page.locator('.overlay #ok .spinner').count(), 1);
  assert.equal(await page.locator('.overlay #ok').isDisabled(), true);
  assert.equal(await page.locator('#join').isDisabled(), true);
  await page.waitForFunction(() => getComputedStyle(document.querySelector('#join')).opacity === '0.45');
  assert.equal(await page.evaluate(() => run('leave', {})), false, 'run refuses while busy');

  await page.evaluate(() => window.__settle('create_network', 'Der Adapter konnte nicht erstellt werden: Zugriff verweigert'));
  assert.equal(await overlays(page), 2);
  assert.equal(await page.locator('.overlay').last().locator('.muted').textContent(), 'Der Adapter konnte nicht erstellt werden: Zugriff verweigert');
  await page.locator('.overlay').last().locator('[data-close]').click();
  assert.equal(await overlays(page), 1);
  assert.equal(await page.locator('#netname').inputValue(), 'Abend');
  assert.equal(await page.locator('.overlay #ok').textContent(), 'Erstellen');
  assert.equal(await page.locator('.overlay #ok').isDisabled(), false);
});

test('a snapshot during a run draws the new screen with its controls busy until the run ends', async (t) => {
  const { page } = await env.open(t, snapshot(), { replies: { create_network: { hold: true } } });
  await page.click('#create');
  await page.click('.overlay #ok');
  await emit(page, snapshot({ session: session() }));
  assert.equal(await page.locator('#leave').isDisabled(), true);
  assert.equal(await overlays(page), 1, 'the dialog stays over the new screen');
  await page.evaluate(() => window.__settle('create_network'));
  assert.equal(await overlays(page), 0);
  assert.equal(await page.locator('#leave').isDisabled(), false);
  await page.click('#leave');
  assert.deepEqual(await sent(page, 'leave'), [{}]);
});

test('the join dialog sends the code as typed and refuses only blank input', async (t) => {
  const { page } = await env.open(t, snapshot(), { replies: { join_network: { error: 'Dieser Code ist ungültig. Bitte den kompletten Code einfügen.' } } });
  await page.click('#join');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
  assert.equal(await page.locator('#code').getAttribute('placeholder'), 'CV-…');
  await page.fill('#code', '   ');
  await page.click('.overlay #ok');
  assert.deepEqual(await sent(page, 'join_network'), []);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'code');

  await page.fill('#code', '  cv-abc DEF  ');
  await page.press('#code', 'Enter');
  assert.deepEqual(await sent(page, 'join_network'), [{ code: '  cv-abc DEF  ' }]);
  assert.equal(await overlays(page), 2, 'the error over the open join dialog');
  assert.equal(await page.locator('.overlay').last().locator('.muted').textContent(), 'Dieser Code ist ungültig. Bitte den kompletten Code einfügen.');
});

test('names: the welcome screen trims and refuses blank, the settings send as typed', async (t) => {
  const { page } = await env.open(t, snapshot({ name: '' }));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
  await page.fill('#name', '   ');
  await page.click('#go');
  assert.deepEqual(await sent(page, 'set_name'), []);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
  await page.fill('#name', '  Falke  ');
  await page.press('#name', 'Enter');
  assert.deepEqual(await sent(page, 'set_name'), [{ name: 'Falke' }]);

  await emit(page, snapshot({ name: 'Falke' }));
  await page.click('#settings');
  assert.equal(await page.locator('#myname').inputValue(), 'Falke');
  await page.fill('#myname', '  Neuer Name ');
  await page.press('#myname', 'Enter');
  assert.equal((await sent(page, 'set_name')).length, 1, 'Enter in the settings does nothing');
  await page.click('#save-name');
  assert.deepEqual((await sent(page, 'set_name'))[1], { name: '  Neuer Name ' });
  assert.equal(await page.locator('#toast').textContent(), 'Name gespeichert. Gilt ab dem nächsten Verbinden.');
  assert.equal(await overlays(page), 1, 'the settings stay open');
});

test('purge asks first, then shows the notice', async (t) => {
  const { page } = await env.open(t, snapshot({ session: session() }), { replies: { purge: { hold: true } } });
  let answer = false;
  const questions = [];
  page.on('dialog', (d) => {
    questions.push(d.message());
    return answer ? d.accept() : d.dismiss();
  });
  await page.click('#settings');
  await page.click('#purge');
  assert.deepEqual(await sent(page, 'purge'), [], 'a declined question sends nothing');
  answer = true;
  await page.click('#purge');
  assert.deepEqual(questions, Array(2).fill('Corvane jetzt vollständig aus Windows entfernen? Eine laufende Verbindung wird dabei beendet.'));
  assert.deepEqual(await sent(page, 'purge'), [{}]);
  assert.equal(await page.locator('#purge .spinner').count(), 1);
  await page.evaluate(() => window.__settle('purge'));
  assert.equal(await overlays(page), 1);
  assert.equal(await page.locator('.overlay h2').textContent(), 'Alles entfernt');
  await page.click('.overlay [data-close]');
  assert.equal(await overlays(page), 0);
});

test('the help dialog shows the list of the page language, first item open', async (t) => {
  for (const [lang, first, last] of [
    ['de', 'Was gebe ich im Spiel oder Emulator ein?', 'Wie entferne ich Corvane wieder komplett?'],
    ['en', 'What do I enter in the game or emulator?', 'How do I remove Corvane completely?'],
  ]) {
    const { page } = await env.open(t, snapshot({ lang }));
    await page.click('#help');
    const items = await page.locator('.dialog.wide .help details').evaluateAll((els) =>
      els.map((el) => ({ q: el.querySelector('summary').textContent, open: el.open })),
    );
    assert.equal(items.length, 6);
    assert.deepEqual([items[0], items[5]], [{ q: first, open: true }, { q: last, open: false }]);
    assert.deepEqual(items.slice(1).map((i) => i.open), [false, false, false, false, false]);
    await page.click('.help details:nth-child(2) summary');
    assert.equal(await page.locator('.help details[open]').count(), 2, 'items open independently');
    await page.click('.overlay [data-close]');
    assert.equal(await overlays(page), 0);
  }
});

test('the context menu opens only on inputs, the invite code and the own address', async (t) => {
  const { page } = await env.open(t, snapshot({ session: session() }));
  await page.click('#settings');
  const prevented = await page.evaluate(() => {
    const fire = (el) => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    return {
      input: fire(document.querySelector('#myname')),
      code: fire(document.querySelector('#code')),
      address: fire(document.querySelector('#myip')),
      topbar: fire(document.querySelector('.topbar b')),
      peers: fire(document.querySelector('#peers')),
      dialog: fire(document.querySelector('.dialog h2')),
      body: fire(document.body),
    };
  });
  assert.deepEqual(prevented, { input: false, code: false, address: false, topbar: true, peers: true, dialog: true, body: true });
});

test('one toast at a time, each shown 1.8 s from its own start; a failed copy shows no toast', async (t) => {
  const { page } = await env.open(t, snapshot({ recent: [recent({ role: 'host' })] }), { clock: true });
  const shown = () => page.evaluate(() => [document.querySelector('#toast').classList.contains('show'), document.querySelector('#toast').textContent]);
  await page.evaluate(() => toast('erste'));
  await page.clock.runFor(1000);
  await page.evaluate(() => toast('zweite'));
  await page.clock.runFor(1700);
  assert.deepEqual(await shown(), [true, 'zweite']);
  await page.clock.runFor(150);
  assert.deepEqual(await shown(), [false, 'zweite']);

  await page.evaluate(() => window.__replies.copy_text = { error: 'Zwischenablage nicht verfügbar' });
  await page.evaluate(() => copy('10.77.0.1', t('ip')));
  assert.deepEqual(await shown(), [false, 'zweite']);
  assert.equal(await page.locator('.overlay .muted').textContent(), 'Zwischenablage nicht verfügbar');
});

test('the toast takes the width its text needs, up to the window less 40 px, and stays centred', async (t) => {
  const cases = [
    { width: 460, text: 'Name saved. Applies from the next connection.', lines: 1 },
    { width: 460, text: 'Name gespeichert. Gilt ab dem nächsten Verbinden.', lines: 1 },
    { width: 460, text: 'Wort '.repeat(40).trim(), lines: 3 },
    { width: 900, text: 'IP kopiert', lines: 1 },
  ];
  for (const c of cases) {
    const { page } = await env.open(t, snapshot({ lang: 'en' }), { viewport: { width: c.width, height: 700 }, clock: true });
    await page.evaluate((text) => toast(text), c.text);
    await page.clock.runFor(300);
    const box = await page.evaluate(() => {
      const el = document.querySelector('#toast');
      const r = el.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(el);
      return { left: r.left, right: r.right, width: r.width, lines: range.getClientRects().length };
    });
    assert.ok(c.lines === 1 ? box.lines === 1 : box.lines >= c.lines, `${c.text}: ${JSON.stringify(box)}`);
    assert.ok(box.width <= c.width - 40 + 0.5, `${c.text}: wider than the window allows: ${box.width}`);
    assert.ok(Math.abs((box.left + box.right) / 2 - c.width / 2) < 1, `${c.text}: not centred: ${JSON.stringify(box)}`);
  }
});
