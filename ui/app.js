'use strict';

// The shell injects __SHELL__ before this script runs; these two operations are all the page needs.
const shellCore = window.__SHELL__.core;
const shellEvent = window.__SHELL__.event;
const invoke = (cmd, args) => shellCore.invoke(cmd, args);
const listen = (name, handler) => shellEvent.listen(name, handler);

let state = null;
let screen = null;
let busy = false;
let autoConnectDone = false;
let LANG = (navigator.language || 'de').toLowerCase().startsWith('de') ? 'de' : 'en';
let toastTimer = null;

const T = {
  de: {
    copied: 'Kopiert',
    copiedX: '{0} kopiert',
    help: 'Hilfe',
    settings: 'Einstellungen',
    qGood: 'Sehr gut',
    qOk: 'Okay',
    qBad: 'Schwach',
    qPending: 'Verbinde …',
    qOffline: 'Offline',
    pDirect: 'Direkt',
    pDirectTip: 'Eure Rechner sind direkt miteinander verbunden – der schnellste Weg.',
    pRelay: 'Über Vermittler',
    pRelayTip: 'Eine direkte Verbindung war (noch) nicht möglich. Die Daten laufen über einen Vermittlungsserver – das funktioniert, ist aber etwas langsamer. Corvane versucht weiter, direkt zu verbinden.',
    pViaHost: 'Über Host',
    pViaHostTip: 'Die direkte Verbindung wird gerade aufgebaut. Bis dahin leitet der Host die Daten weiter.',
    welcome: 'Willkommen bei Corvane',
    welcomeText: 'Spiele mit Freunden über das Internet, als säßet ihr im selben Netzwerk. Ganz ohne Router-Einstellungen.',
    yourName: 'Wie heißt du?',
    namePlaceholder: 'Dein Name',
    go: "Los geht's",
    host: 'Host',
    member: 'Mitglied',
    yourIpX: 'Deine IP {0}',
    noIp: 'Noch keine IP',
    recent: 'Zuletzt verwendet',
    network: 'Netzwerk',
    startAgain: 'Wieder starten',
    connect: 'Verbinden',
    removeFromList: 'Aus der Liste entfernen',
    helloX: 'Hallo, {0}',
    createChoice: 'Netzwerk erstellen',
    createChoiceLine: 'Du bist der Host. Freunde treten mit deinem Code bei.',
    joinChoice: 'Netzwerk beitreten',
    joinChoiceLine: 'Mit dem Einladungscode eines Freundes.',
    moreNetworks: 'Weitere Netzwerke',
    tagline: 'Virtuelles LAN über das Internet',
    youAreHost: 'Du bist der Host',
    yourCorvaneIp: 'Deine IP im Corvane-Netz',
    copyIp: 'IP kopieren',
    copy: 'Kopieren',
    inviteCodeDivs: 'Einladungscode',
    copyCode: 'Code kopieren',
    inviteHint: 'Schicke den Code deinen Freunden. Sie klicken in Corvane auf {0} und fügen ihn ein. Das musst du nur einmal machen.',
    inNetworkDiv: 'Im Netzwerk',
    endNetwork: 'Netzwerk beenden',
    leaveNetwork: 'Netzwerk verlassen',
    ip: 'IP',
    inviteCode: 'Einladungscode',
    nobodyYet: 'Noch niemand da. Sobald ein Freund beitritt, erscheint er hier.',
    waitingOthers: 'Warte auf die anderen …',
    howtoHostX: 'Im Spiel oder Emulator hostest du ganz normal. Deine Freunde verbinden sich mit deiner IP {0}.',
    howtoMemberX: 'Im Spiel oder Emulator verbindest du dich mit der IP des Hosts: {0}. Ein Klick auf eine IP kopiert sie.',
    createTitleH2: 'Netzwerk erstellen',
    networkName: 'Name des Netzwerks',
    networkOfX: '{0}s Netzwerk',
    createHint: 'Du bist der Host. Danach bekommst du einen Einladungscode für deine Freunde.',
    cancel: 'Abbrechen',
    create: 'Erstellen',
    joinTitleH2: 'Netzwerk beitreten',
    joinHint: 'Den Code bekommst du vom Host. Einfach mit Strg+V einfügen.',
    join: 'Beitreten',
    settingsTitleH2: 'Einstellungen',
    yourNameLabel: 'Dein Name',
    save: 'Speichern',
    purgeTitleH2: 'Corvane restlos entfernen',
    purgeText: 'Entfernt die virtuelle Netzwerkkarte, ihren Treiber und die Firewall-Regel aus Windows. Danach kannst du den Corvane-Ordner einfach löschen. Es bleibt nichts zurück.',
    purgeButton: 'Alles aus Windows entfernen',
    data: 'Daten',
    nameSaved: 'Name gespeichert. Gilt ab dem nächsten Verbinden.',
    purgeConfirm: 'Corvane jetzt vollständig aus Windows entfernen? Eine laufende Verbindung wird dabei beendet.',
    purgedTitleH2: 'Alles entfernt',
    purgedText: 'Netzwerkkarte, Treiber und Firewall-Regel sind aus Windows entfernt. Du kannst Corvane jetzt schließen und den Ordner löschen, oder es einfach weiter benutzen.',
    ok: 'Okay',
    helpTitleH2: 'Hilfe',
    failedTitleH2: 'Das hat nicht geklappt',
  },
  en: {
    copied: 'Copied',
    copiedX: '{0} copied',
    help: 'Help',
    settings: 'Settings',
    qGood: 'Very good',
    qOk: 'Okay',
    qBad: 'Weak',
    qPending: 'Connecting …',
    qOffline: 'Offline',
    pDirect: 'Direct',
    pDirectTip: 'Your computers are connected directly – the fastest way.',
    pRelay: 'Via relay',
    pRelayTip: 'A direct connection wasn’t possible (yet). The data runs through a relay server – it works but is a bit slower. Corvane keeps trying to connect directly.',
    pViaHost: 'Via host',
    pViaHostTip: 'The direct connection is being set up. Until then the host forwards the data.',
    welcome: 'Welcome to Corvane',
    welcomeText: 'Play with friends over the internet as if you were on the same network. No router settings needed.',
    yourName: 'What’s your name?',
    namePlaceholder: 'Your name',
    go: 'Let’s go',
    host: 'Host',
    member: 'Member',
    yourIpX: 'Your IP {0}',
    noIp: 'No IP yet',
    recent: 'Recently used',
    network: 'Network',
    startAgain: 'Start again',
    connect: 'Connect',
    removeFromList: 'Remove from list',
    helloX: 'Hello, {0}',
    createChoice: 'Create network',
    createChoiceLine: 'You’re the host. Friends join with your code.',
    joinChoice: 'Join network',
    joinChoiceLine: 'With a friend’s invitation code.',
    moreNetworks: 'More networks',
    tagline: 'Virtual LAN over the internet',
    youAreHost: 'You’re the host',
    yourCorvaneIp: 'Your IP in the Corvane network',
    copyIp: 'Copy IP',
    copy: 'Copy',
    inviteCodeDivs: 'Invitation code',
    copyCode: 'Copy code',
    inviteHint: 'Send the code to your friends. In Corvane they click {0} and paste it. You only need to do this once.',
    inNetworkDiv: 'In the network',
    endNetwork: 'End network',
    leaveNetwork: 'Leave network',
    ip: 'IP',
    inviteCode: 'Invitation code',
    nobodyYet: 'Nobody here yet. As soon as a friend joins, they appear here.',
    waitingOthers: 'Waiting for the others …',
    howtoHostX: 'In the game or emulator you host as usual. Your friends connect to your IP {0}.',
    howtoMemberX: 'In the game or emulator, connect to the host’s IP: {0}. Clicking an IP copies it.',
    createTitleH2: 'Create network',
    networkName: 'Network name',
    networkOfX: '{0}’s network',
    createHint: 'You’re the host. You’ll then get an invitation code for your friends.',
    cancel: 'Cancel',
    create: 'Create',
    joinTitleH2: 'Join network',
    joinHint: 'You get the code from the host. Just paste it with Ctrl+V.',
    join: 'Join',
    settingsTitleH2: 'Settings',
    yourNameLabel: 'Your name',
    save: 'Save',
    purgeTitleH2: 'Remove Corvane completely',
    purgeText: 'Removes the virtual network adapter, its driver and the firewall rule from Windows. Afterwards you can simply delete the Corvane folder. Nothing is left behind.',
    purgeButton: 'Remove everything from Windows',
    data: 'Data',
    nameSaved: 'Name saved. Applies from the next connection.',
    purgeConfirm: 'Remove Corvane completely from Windows now? An active connection will be ended.',
    purgedTitleH2: 'Everything removed',
    purgedText: 'Network adapter, driver and firewall rule have been removed from Windows. You can close Corvane now and delete the folder – or simply keep using it.',
    ok: 'Okay',
    helpTitleH2: 'Help',
    failedTitleH2: 'That didn’t work',
  },
};

// The help answers as blocks of plain text: `para` is a paragraph, `list` a list whose items are
// arrays; both hold runs, each plain text or a marked part: `bold`, `mono` (bold monospace), a
// line break `BR`, or the coloured dot of a latency `band`. helpHtml makes the markup.
const bold = (text) => ({ bold: text });
const mono = (text) => ({ mono: text });
const band = (level) => ({ band: level });
const BR = { br: true };
const para = (...runs) => ({ para: runs });
const list = (...items) => ({ list: items });

const HELP_DE = [
  {
    q: 'Was gebe ich im Spiel oder Emulator ein?',
    a: [
      para('Wer ', bold('hostet'), ', startet im Spiel/Emulator ganz normal „Netplay hosten“ bzw. „Server erstellen“.'),
      para('Wer sich ', bold('verbindet'), ', gibt als Adresse die ', bold('Corvane-IP des Hosts'), ' ein. Der Host hat immer ', mono('10.77.0.1'), '.'),
      para('Ein Klick auf eine IP in Corvane kopiert sie. Im Spiel dann einfach mit ', bold('Strg+V'), ' einfügen.'),
    ],
  },
  {
    q: 'Der Emulator will zusätzlich einen „Port“. Was ist das?',
    a: [
      para('Die ', bold('IP'), ' ist die Hausadresse, also welcher Rechner. Der ', bold('Port'), ' ist die Wohnungstür, also welches Programm auf diesem Rechner.'),
      para('Den Port legt ', bold('der Emulator'), ' fest, nicht Corvane. Er steht meist schon voreingestellt in den Netplay-Einstellungen, z. B.:'),
      list(['RetroArch: ', mono('55435')], ['Snes9x: ', mono('6096')], ['ZSNES: ', mono('7845')]),
      para(bold('Wichtig:'), ' Host und Mitspieler müssen ', bold('dieselbe Zahl'), ' eingeben. Will das Programm alles in einem Feld, schreibt man es mit Doppelpunkt: ', mono('10.77.0.1:55435')),
    ],
  },
  {
    q: 'Welchen Port soll ich nehmen? Sind manche gesperrt?',
    a: [
      para(bold('Mit Corvane sind alle Ports gleich offen.'), ' Gesperrte Ports und Portfreigaben betreffen nur den Weg übers normale Internet, also deinen Router. Der bekommt vom Spiel aber nichts mit, weil alles durch den verschlüsselten Corvane-Tunnel läuft.'),
      para('Darum gilt einfach:'),
      list(
        ['Am besten die ', bold('voreingestellte Zahl'), ' des Emulators lassen.'],
        ['Wenn du selbst wählst: eine Zahl zwischen ', bold('1024 und 49151'), '. Die Zahlen darunter sind für Windows reserviert.'],
        ['Beide müssen dieselbe Zahl eingeben.'],
      ),
    ],
  },
  {
    q: 'Was bedeuten Direkt, Über Vermittler und die Balken?',
    a: [
      list(
        [bold('Direkt:'), ' Eure Rechner sind direkt verbunden. Das ist der schnellste Weg.'],
        [bold('Über Vermittler:'), ' Eine direkte Verbindung klappt (noch) nicht, die Daten laufen verschlüsselt über einen Vermittlungsserver. Es funktioniert, ist aber etwas langsamer. Corvane versucht weiter, direkt zu verbinden.'],
        [bold('Über Host:'), ' Die direkte Verbindung zwischen zwei Mitspielern wird gerade aufgebaut. So lange leitet der Host die Daten weiter.'],
        [
          bold('Die Zahl in ms'), ' ist die Latenz, also wie lange ein Datenpaket hin und zurück braucht. Kleiner ist besser. ',
          BR, band('good'), ' bis 50 ms: sehr gut, man merkt praktisch nichts',
          BR, band('ok'), ' 51–90 ms: okay, gut spielbar',
          BR, band('bad'), ' über 90 ms: schwach, Verzögerung spürbar',
        ],
      ),
    ],
  },
  {
    q: 'Es verbindet nicht. Was kann ich tun?',
    a: [
      list(
        ['Läuft Corvane beim ', bold('Host'), ' und steht dort „Bereit“?'],
        ['Steht dein Mitspieler in der Liste „Im Netzwerk“? Wenn ja, funktioniert Corvane. Dann liegt es an den Einstellungen im Spiel.'],
        ['Gleiche ', bold('IP'), ' und gleicher ', bold('Port'), ' eingegeben? Gleiche ', bold('Emulator-Version'), ' und gleiches Spiel (ROM)?'],
        ['Hat Windows beim Host gefragt, ob der Emulator ins Netzwerk darf? Dann ', bold('Zulassen'), ' wählen.'],
        ['Verbindungstest: Windows-Taste drücken, ', mono('cmd'), ' eingeben, dann ', mono('ping 10.77.0.1'), '. Kommen Antworten, steht die Verbindung.'],
      ),
    ],
  },
  {
    q: 'Wie entferne ich Corvane wieder komplett?',
    a: [
      para('Unter ', bold('Einstellungen → Alles aus Windows entfernen'), ' werden Netzwerkkarte, Treiber und Firewall-Regel gelöscht. Danach Corvane schließen und den Ordner löschen. Es bleibt nichts zurück.'),
    ],
  },
];

const HELP_EN = [
  {
    q: 'What do I enter in the game or emulator?',
    a: [
      para('Whoever ', bold('hosts'), ' simply starts “Host netplay” or “Create server” in the game/emulator as usual.'),
      para('Whoever ', bold('connects'), ' enters the ', bold('host’s Corvane IP'), ' as the address. The host always has ', mono('10.77.0.1'), '.'),
      para('Clicking an IP in Corvane copies it. Paste it in the game with ', bold('Ctrl+V'), '.'),
    ],
  },
  {
    q: 'The emulator also wants a “port”. What’s that?',
    a: [
      para('The ', bold('IP'), ' is the street address – which computer. The ', bold('port'), ' is the door – which program on that computer.'),
      para('The port is set by ', bold('the emulator'), ', not Corvane. It’s usually preset in the netplay settings, e.g.:'),
      list(['RetroArch: ', mono('55435')], ['Snes9x: ', mono('6096')], ['ZSNES: ', mono('7845')]),
      para(bold('Important:'), ' host and players must enter ', bold('the same number'), '. If the program wants everything in one field, use a colon: ', mono('10.77.0.1:55435')),
    ],
  },
  {
    q: 'Which port should I use? Are some blocked?',
    a: [
      para(bold('With Corvane every port is equally open.'), ' Blocked ports and port forwarding only concern the normal way through the internet, i.e. your router – and it never sees the game, because everything runs through the encrypted Corvane tunnel.'),
      list(
        ['Best: keep the emulator’s ', bold('preset number'), '.'],
        ['If you choose yourself: a number between ', bold('1024 and 49151'), '; lower numbers are reserved by Windows.'],
        ['Both must enter the same number.'],
      ),
    ],
  },
  {
    q: 'What do Direct, Via relay and the bars mean?',
    a: [
      list(
        [bold('Direct:'), ' your computers are connected directly – the fastest way.'],
        [bold('Via relay:'), ' a direct connection isn’t possible (yet); the data runs encrypted through a relay server. It works but is a bit slower. Corvane keeps trying to connect directly.'],
        [bold('Via host:'), ' the direct connection between two players is being set up. Until then the host forwards the data.'],
        [
          bold('The number in ms'), ' is the latency – how long a packet takes there and back. Lower is better.',
          BR, band('good'), ' up to 50 ms: very good',
          BR, band('ok'), ' 51–90 ms: okay, very playable',
          BR, band('bad'), ' over 90 ms: weak, delay noticeable',
        ],
      ),
    ],
  },
  {
    q: 'It doesn’t connect. What can I do?',
    a: [
      list(
        ['Is Corvane running on the ', bold('host'), ' and does it say “Ready”?'],
        ['Is your friend listed under “In the network”? Then Corvane works – check the game settings.'],
        ['Same ', bold('IP'), ' and same ', bold('port'), '? Same ', bold('emulator version'), ' and same game (ROM)?'],
        ['Did Windows ask the host whether the emulator may use the network? Choose ', bold('Allow'), '.'],
        ['Connection test: press the Windows key, type ', mono('cmd'), ', then ', mono('ping 10.77.0.1'), '. Replies mean the connection works.'],
      ),
    ],
  },
  {
    q: 'How do I remove Corvane completely?',
    a: [
      para(bold('Settings → Remove everything from Windows'), ' deletes the network adapter, driver and firewall rule. If you installed Corvane through Quillon, simply remove it there – Quillon does this for you.'),
    ],
  },
];

const svg = (inner) => '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8"'
  + ' stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + inner + '</svg>';

const ICON = {
  plus: svg('<path d="M12 5v14M5 12h14"/>'),
  join: svg('<path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4"/><path d="M10 17l5-5-5-5"/><path d="M15 12H3"/>'),
  chev: svg('<path d="M9 6l6 6-6 6"/>'),
  copy: svg('<rect x="9" y="9" width="12" height="12" rx="2"/>'
    + '<path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1"/>'),
  gear: svg('<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1'
    + 'a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3'
    + 'l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0'
    + ' 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3'
    + 'a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3'
    + ' 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>'),
  info: svg('<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 8h.01"/>'),
  alert: svg('<path d="M12 9v4M12 17h.01"/>'
    + '<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/>'),
  power: svg('<path d="M18.4 6.6a9 9 0 1 1-12.8 0"/><path d="M12 2v10"/>'),
  x: svg('<path d="M18 6L6 18M6 6l12 12"/>'),
  trash: svg('<path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6"/>'),
  help: svg('<circle cx="12" cy="12" r="9"/><path d="M9.5 9.2a2.6 2.6 0 0 1 5 .9c0 1.7-2.5 2.4-2.5 2.4M12 16.5h.01"/>'),
};

const STATUS_DOT = {
  online: 'good',
  starting: 'ok pulse',
  connecting: 'ok pulse',
  waiting: 'bad pulse',
  rejected: 'bad',
};

// Getters, so that each use reads the text in the page language of that moment.
const QUALITY = {
  get good() { return t('qGood'); },
  get ok() { return t('qOk'); },
  get bad() { return t('qBad'); },
  get pending() { return t('qPending'); },
  get offline() { return t('qOffline'); },
};

const PATH = {
  direct: { get label() { return t('pDirect'); }, get tip() { return t('pDirectTip'); } },
  relay: { get label() { return t('pRelay'); }, get tip() { return t('pRelayTip'); } },
  'via-host': { get label() { return t('pViaHost'); }, get tip() { return t('pViaHostTip'); } },
  none: { label: '', tip: '' },
};

// The avatars' colours are the style sheet's tones .avatar.tone-0 to .avatar.tone-7.
const AVATAR_TONES = 8;

// Snapshot values index these tables; only their own entries count, never inherited ones.
const lookup = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined);

const app = document.getElementById('app');

function $(selector, root = document) {
  return root.querySelector(selector);
}

function fill(text, args) {
  args.forEach((arg, i) => {
    text = text.split('{' + i + '}').join(String(arg));
  });
  return text;
}

function t(key, ...args) {
  const table = T[LANG];
  let text;
  if (table && Object.hasOwn(table, key)) text = table[key];
  else if (Object.hasOwn(T.de, key)) text = T.de[key];
  else text = key;
  return fill(text, args);
}

// A text for markup: escaped, with its placeholders filled by the markup given.
function tHtml(key, ...markup) {
  return fill(esc(t(key)), markup);
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function runHtml(run) {
  if (typeof run === 'string') return esc(run);
  if (run.bold !== undefined) return `<b>${esc(run.bold)}</b>`;
  if (run.mono !== undefined) return `<b class="mono">${esc(run.mono)}</b>`;
  if (run.band !== undefined) return `<span class="band ${run.band}">●</span>`;
  return '<br>';
}

function helpHtml(blocks) {
  return blocks.map((block) => (block.para
    ? `<p>${block.para.map(runHtml).join('')}</p>`
    : `<ul>${block.list.map((item) => `<li>${item.map(runHtml).join('')}</li>`).join('')}</ul>`)).join('');
}

function onEnter(input, handler) {
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') handler();
  });
}

// Runs the handler of the first selector that the click's target lies in, within `root`; the
// order decides between nested controls.
function delegateClicks(root, handlers) {
  root.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    if (!target) return;
    for (const [selector, handler] of handlers) {
      const el = target.closest(selector);
      if (el && root.contains(el)) {
        handler(el);
        return;
      }
    }
  });
}

function toast(text) {
  const el = $('#toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 1800);
}

async function copy(text, label) {
  try {
    await invoke('copy_text', { text });
  } catch (err) {
    showError(err);
    return;
  }
  toast(label ? t('copiedX', label) : t('copied'));
}

function setBusy(on) {
  busy = on;
  document.querySelectorAll('[data-busy]').forEach((el) => {
    el.disabled = on;
  });
}

async function run(cmd, args, options = {}) {
  if (busy) return false;
  setBusy(true);
  const button = options.button;
  const label = button ? button.innerHTML : null;
  if (button) button.innerHTML = '<span class="spinner"></span>';
  try {
    await invoke(cmd, args);
    return true;
  } catch (err) {
    showError(err);
    return false;
  } finally {
    if (button && button.isConnected) button.innerHTML = label;
    setBusy(false);
  }
}

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && err.message) return err.message;
  return String(err);
}

function render() {
  const next = !state.name ? 'welcome' : state.session ? 'network' : 'home';
  let key = 'welcome';
  if (next === 'home') key = 'home:' + JSON.stringify(state.recent) + ':' + state.name;
  if (next === 'network') key = 'network:' + state.session.host_id + ':' + state.session.network_name;
  if (key !== screen) {
    screen = key;
    if (next === 'welcome') renderWelcome();
    else if (next === 'home') renderHome();
    else renderNetwork();
  } else if (next === 'network') {
    updateNetwork();
  }
  setBusy(busy);
}

function applyPreferences() {
  if (state.lang) LANG = state.lang;
  document.documentElement.lang = LANG;
  if (state.theme) document.documentElement.setAttribute('data-theme', state.theme);
  else document.documentElement.removeAttribute('data-theme');
}

// ---- screens ----
// Every screen is drawn into #app, whose listeners (bindScreens) serve the controls of all three.

function topbar(title, subtitle) {
  return `<div class="topbar">
  <div class="brand"><img src="logo.png" alt=""><div><b>${esc(title)}</b><br><span>${esc(subtitle)}</span></div></div>
  <button id="help" class="icon-btn" title="${esc(t('help'))}">${ICON.help}</button>
  <button id="settings" class="icon-btn" title="${esc(t('settings'))}">${ICON.gear}</button>
</div>`;
}

function roleTag(role) {
  return role === 'host' ? `<span class="tag accent">${tHtml('host')}</span>` : `<span class="tag">${tHtml('member')}</span>`;
}

function renderWelcome() {
  app.innerHTML = `<div class="view hero">
  <img class="logo" src="logo.png" alt="">
  <div><h1>${tHtml('welcome')}</h1><p>${tHtml('welcomeText')}</p></div>
  <div class="field"><label for="name">${tHtml('yourName')}</label><input id="name" type="text" maxlength="24" placeholder="${esc(t('namePlaceholder'))}" autocomplete="off" spellcheck="false"></div>
  <button id="go" class="btn primary block" data-busy>${tHtml('go')}</button>
</div>`;
  $('#name').focus();
}

function submitName() {
  const input = $('#name', app);
  const name = input.value.trim();
  if (!name) {
    input.focus();
    return;
  }
  run('set_name', { name });
}

function recentCard(net, primary) {
  const name = net.name ? esc(net.name) : tHtml('network');
  const id = esc(net.host_id);
  if (primary) {
    const address = net.my_ip ? t('yourIpX', net.my_ip) : t('noIp');
    return `<div class="card">
  <div class="label">${tHtml('recent')}</div>
  <div class="recent">
    <div class="info"><b>${name}</b><div>${roleTag(net.role)}&nbsp; ${esc(address)}</div></div>
    <button class="btn primary" data-busy data-start="${id}">${net.role === 'host' ? tHtml('startAgain') : tHtml('connect')}</button>
  </div>
</div>`;
  }
  return `<button data-busy data-start="${id}"><span>${name}</span>${roleTag(net.role)}<span class="icon-btn" data-forget="${id}" title="${esc(t('removeFromList'))}">${ICON.x}</span></button>`;
}

function choice(id, icon, title, line) {
  return `<button id="${id}" class="choice" data-busy><span class="glyph">${icon}</span><span class="txt"><b>${tHtml(title)}</b><span>${tHtml(line)}</span></span><span class="chev">${ICON.chev}</span></button>`;
}

function renderHome() {
  const [first, ...rest] = state.recent || [];
  app.innerHTML = `<div class="view">
${topbar('Corvane', t('helloX', state.name))}
${first ? recentCard(first, true) : ''}
<div class="choices">
  ${choice('create', ICON.plus, 'createChoice', 'createChoiceLine')}
  ${choice('join', ICON.join, 'joinChoice', 'joinChoiceLine')}
</div>
${rest.length ? `<div class="card flat"><div class="label">${tHtml('moreNetworks')}</div><div class="more-recent">${rest.map((net) => recentCard(net, false)).join('')}</div></div>` : ''}
<div class="spacer"></div>
<div class="footer"><span>Corvane ${esc(state.version)}</span><span>${tHtml('tagline')}</span></div>
</div>`;
}

function renderNetwork() {
  const s = state.session;
  const host = s.role === 'host';
  app.innerHTML = `<div class="view">
${topbar(s.network_name || t('network'), host ? t('youAreHost') : t('member'))}
<div id="status"></div>
<div class="card myip">
  <div class="grow"><div class="label">${tHtml('yourCorvaneIp')}</div><div id="myip" class="big">–</div></div>
  <button id="copy-ip" class="btn" title="${esc(t('copyIp'))}">${ICON.copy} ${tHtml('copy')}</button>
</div>
${host ? `<div class="card invite">
  <div class="row"><div class="grow"><div class="label">${tHtml('inviteCodeDivs')}</div></div></div>
  <div id="code" class="codebox">${esc(s.code)}</div>
  <button id="copy-code" class="btn primary block">${ICON.copy} ${tHtml('copyCode')}</button>
  <div class="small muted">${tHtml('inviteHint', `<b>${tHtml('joinChoice')}</b>`)}</div>
</div>` : ''}
<div class="card"><div class="label">${tHtml('inNetworkDiv')}</div><div id="peers" class="peers"></div></div>
<div id="howto"></div>
<div class="spacer"></div>
<button id="leave" class="btn ghost danger block" data-busy>${ICON.power} ${host ? tHtml('endNetwork') : tHtml('leaveNetwork')}</button>
</div>`;
  updateNetwork();
}

// The controls of every screen, by selector; a nested control comes before the one around it
// (a row's remove mark before the row).
const SCREEN_CLICKS = [
  ['#help', () => openHelp()],
  ['#settings', () => openSettings()],
  ['#go', () => submitName()],
  ['#create', () => openCreate()],
  ['#join', () => openJoin()],
  ['[data-forget]', (el) => invoke('forget_network', { hostId: el.dataset.forget }).catch(() => {})],
  ['[data-start]', (el) => run('start_saved', { hostId: el.dataset.start }, el.classList.contains('btn') ? { button: el } : {})],
  ['#copy-ip', () => {
    const ip = state.session && state.session.my_ip;
    if (ip) copy(ip, t('ip'));
  }],
  ['#copy-code', () => {
    if (state.session) copy(state.session.code, t('inviteCode'));
  }],
  ['[data-copy-ip]', (el) => copy(el.dataset.copyIp, t('ip'))],
  ['#leave', (el) => run('leave', {}, { button: el })],
];

function bindScreens() {
  delegateClicks(app, SCREEN_CLICKS);
  app.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target instanceof Element && e.target.id === 'name') submitName();
  });
}

// What each refreshed holder shows. A snapshot arrives every second: writing an unchanged
// holder again would restart the status dot's pulse, drop a shown tooltip and clear a
// selection of the own address.
const shown = new WeakMap();

function show(el, content, asText = false) {
  if (shown.get(el) === content) return false;
  shown.set(el, content);
  if (asText) el.textContent = content;
  else el.innerHTML = content;
  return true;
}

function updateNetwork() {
  const s = state.session;
  const host = s.role === 'host';
  const peers = s.peers || [];
  show($('#status'), `<span class="status-pill"><span class="dot ${lookup(STATUS_DOT, s.status) || ''}"></span>${esc(s.status_text)}</span>`);
  show($('#myip'), s.my_ip || '–', true);
  const rows = peers.length
    ? peers.map(peerRow).join('')
    : `<div class="empty">${host ? tHtml('nobodyYet') : tHtml('waitingOthers')}</div>`;
  show($('#peers'), rows);
  let howto = '';
  if (s.status === 'rejected') {
    howto = `<div class="hint error-box">${ICON.alert}<span>${esc(s.status_text)}</span></div>`;
  } else if (host) {
    howto = `<div class="hint">${ICON.info}<span>${tHtml('howtoHostX', `<b class="mono">${esc(s.my_ip || '10.77.0.1')}</b>`)}</span></div>`;
  } else {
    const hostPeer = peers.find((p) => p.is_host);
    if (hostPeer) howto = `<div class="hint">${ICON.info}<span>${tHtml('howtoMemberX', `<b class="mono">${esc(hostPeer.ip)}</b>`)}</span></div>`;
  }
  show($('#howto'), howto);
}

function peerRow(p) {
  const q = p.quality;
  const path = lookup(PATH, p.path) || PATH.none;
  const bits = [];
  if (p.online && p.rtt_ms !== null && p.rtt_ms !== undefined) bits.push(`<b class="ms ${esc(q)}">${esc(p.rtt_ms)} ms</b>`);
  if (p.online && path.label) bits.push(esc(path.label));
  const signal = p.online ? `<span class="bars ${esc(q)}"><i></i><i></i><i></i></span>` : '<span class="dot"></span>';
  const quality = esc(p.online ? lookup(QUALITY, q) || '' : t('qOffline'));
  const name = String(p.name ?? '');
  const tip = path.tip ? ` title="${esc(path.tip)}"` : '';
  return `<div class="peer${p.online ? '' : ' offline'}">
  <div class="avatar ${avatarColor(p.id)}">${esc(name.charAt(0).toUpperCase())}</div>
  <div class="who"><b>${esc(name)}</b>${p.is_host ? ` <span class="tag accent">${tHtml('host')}</span>` : ''}
    <div class="sub"${tip}><span class="quality">${signal} ${quality}</span>${p.online && bits.length ? `<span>·</span><span>${bits.join(' · ')}</span>` : ''}</div>
  </div>
  <span class="ipchip" data-copy-ip="${esc(p.ip)}" title="${esc(t('copyIp'))}">${esc(p.ip)} ${ICON.copy}</span>
</div>`;
}

// The avatar's colour as the class of its tone.
function avatarColor(id) {
  let h = 0;
  for (const ch of String(id ?? '')) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return 'tone-' + (h % AVATAR_TONES);
}

// ---- dialogs ----

// `clicks` lists the dialog's controls by selector, as SCREEN_CLICKS does for the screens; every
// element with data-close closes it.
function dialog(markup, clicks = []) {
  const overlay = document.createElement('div');
  overlay.className = 'overlay';
  overlay.innerHTML = `<div class="dialog">${markup}</div>`;
  const close = () => overlay.remove();
  // Only a press that starts on the backdrop closes; a drag out of the box does not.
  overlay.addEventListener('mousedown', (e) => {
    if (e.target === overlay) close();
  });
  overlay.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close();
  });
  delegateClicks(overlay, [['[data-close]', close], ...clicks]);
  overlay.querySelectorAll('[data-busy]').forEach((el) => {
    el.disabled = busy;
  });
  document.body.appendChild(overlay);
  return { overlay, close };
}

const endRow = (buttons) => `<div class="row end">${buttons}</div>`;

function openCreate() {
  const { overlay, close } = dialog(`<h2>${tHtml('createTitleH2')}</h2>
<div class="field"><label for="netname">${tHtml('networkName')}</label><input id="netname" type="text" maxlength="24" value="${esc(t('networkOfX', state.name))}" spellcheck="false"></div>
<div class="small muted">${tHtml('createHint')}</div>
${endRow(`<button class="btn ghost" data-close>${tHtml('cancel')}</button><button id="ok" class="btn primary" data-busy>${tHtml('create')}</button>`)}`, [['#ok', () => submit()]]);
  const input = $('#netname', overlay);
  const ok = $('#ok', overlay);
  input.focus();
  input.select();
  const submit = async () => {
    if (await run('create_network', { name: input.value }, { button: ok })) close();
  };
  onEnter(input, submit);
}

function openJoin() {
  const { overlay, close } = dialog(`<h2>${tHtml('joinTitleH2')}</h2>
<div class="field"><label for="code">${tHtml('inviteCode')}</label><input id="code" class="code" type="text" placeholder="CV-…" spellcheck="false" autocomplete="off"></div>
<div class="small muted">${tHtml('joinHint')}</div>
${endRow(`<button class="btn ghost" data-close>${tHtml('cancel')}</button><button id="ok" class="btn primary" data-busy>${tHtml('join')}</button>`)}`, [['#ok', () => submit()]]);
  const input = $('#code', overlay);
  const ok = $('#ok', overlay);
  input.focus();
  const submit = async () => {
    if (!input.value.trim()) {
      input.focus();
      return;
    }
    if (await run('join_network', { code: input.value }, { button: ok })) close();
  };
  onEnter(input, submit);
}

function openSettings() {
  const { overlay, close } = dialog(`<div class="row"><h2 class="grow">${tHtml('settingsTitleH2')}</h2><button class="icon-btn" data-close>${ICON.x}</button></div>
<div class="field"><label for="myname">${tHtml('yourNameLabel')}</label><div class="row"><input id="myname" class="grow" type="text" maxlength="24" value="${esc(state.name)}" spellcheck="false"><button id="save-name" class="btn" data-busy>${tHtml('save')}</button></div></div>
<hr>
<div class="purge-section"><h2>${tHtml('purgeTitleH2')}</h2><div class="small muted">${tHtml('purgeText')}</div><button id="purge" class="btn danger" data-busy>${ICON.trash} ${tHtml('purgeButton')}</button></div>
<hr>
<div class="small muted">Corvane ${esc(state.version)}<br>${tHtml('data')}: <span class="mono selectable">${esc(state.data_dir)}</span></div>`, [
    ['#save-name', () => saveName()],
    ['#purge', (el) => purge(el)],
  ]);
  const input = $('#myname', overlay);
  const saveName = async () => {
    if (await run('set_name', { name: input.value })) toast(t('nameSaved'));
  };
  const purge = async (button) => {
    if (!window.confirm(t('purgeConfirm'))) return;
    if (await run('purge', {}, { button })) {
      close();
      dialog(`<h2>${tHtml('purgedTitleH2')}</h2><div class="muted">${tHtml('purgedText')}</div>${endRow(`<button class="btn primary" data-close>${tHtml('ok')}</button>`)}`);
    }
  };
}

function openHelp() {
  const HELP = LANG === 'en' ? HELP_EN : HELP_DE;
  const items = HELP.map((item, i) => `<details${i === 0 ? ' open' : ''}><summary>${esc(item.q)}</summary><div class="help-body">${helpHtml(item.a)}</div></details>`);
  const { overlay } = dialog(`<div class="row"><h2 class="grow">${tHtml('helpTitleH2')}</h2><button class="icon-btn" data-close>${ICON.x}</button></div>
<div class="help">${items.join('')}</div>`);
  $('.dialog', overlay).classList.add('wide');
}

function showError(err) {
  dialog(`<div class="row failure"><span class="failure-icon">${ICON.alert}</span><div class="grow"><h2>${tHtml('failedTitleH2')}</h2><div class="muted">${esc(errorText(err))}</div></div></div>
${endRow(`<button class="btn primary" data-close>${tHtml('ok')}</button>`)}`);
}

document.addEventListener('contextmenu', (e) => {
  const target = e.target instanceof Element ? e.target : null;
  if (target && target.closest('input, .codebox, .big')) return;
  e.preventDefault();
});

// ---- start ----

async function main() {
  bindScreens();
  await listen('state', (event) => {
    state = event.payload;
    render();
  });
  state = await invoke('get_state', {});
  const loadLang = LANG;
  applyPreferences();
  // A snapshot that came in during the waits above was drawn in the load language; draw anew.
  if (LANG !== loadLang) screen = null;
  invoke('set_language', { english: LANG === 'en' }).catch(() => {});
  render();
  const first = state.recent && state.recent[0];
  if (!autoConnectDone && state.name && !state.session && first && first.role === 'member') {
    autoConnectDone = true;
    run('start_saved', { hostId: first.host_id });
  }
}

main();
