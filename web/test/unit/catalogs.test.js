import assert from 'node:assert/strict';
import { test } from 'node:test';
import de from '../../src/i18n/de.js';
import en from '../../src/i18n/en.js';

// The keys every page looks up, by section.
const KEYS = {
  app_title: null,
  menu: 'home certificates commprofiles settings',
  home: 'title description application version serial smgw_addr',
  certificates: 'title description empty name',
  certificate: 'title description name data copy info generate new confirmDelete',
  commprofiles:
    'title description empty name multiplex gateway status dest_address result details active inactive connected notconnected testresult',
  commprofile:
    'title_edit title_create description_edit description_create save_success confirm_delete name active inactive startMode startModeAuto startModeManual gateway hanCert localPeerUrl',
  settings: 'title description locale locale_en locale_de',
  muxprofiles: 'title description empty clsId clsType destUrl active protocol active_mode passive_mode save_success',
  muxprofile:
    'title_edit title_create description_edit description_create comm_profile confirm_delete cls_id cls_type dest_url active protocol active_mode passive_mode prot_none prot_ftp prot_http',
  footer: 'claim legalNotice legalNoticeFooter dataPrivacy dataPrivacyFooter downloadsFooter',
  entity: 'create edit delete select update save details cancel confirm back continue reset download copy info optional test view',
  modal: 'areyousure ok cancel yes no',
};

// The console's own texts beside those: every text it shows comes from the
// active catalog.
const OWN_KEYS = {
  menu: 'navigation',
  certificate: 'copied',
  modal: 'close',
  validation: 'required name clsType length dots url scheme host port certificate',
  error: 'title',
  pageNotFound: null,
};

function keysOf(catalog) {
  return Object.entries(catalog.label).flatMap(([section, entries]) =>
    typeof entries === 'string' ? [section] : Object.keys(entries).map((entry) => `${section}.${entry}`),
  );
}

const keyList = (keys) =>
  Object.entries(keys).flatMap(([section, entries]) =>
    entries === null ? [section] : entries.split(' ').map((entry) => `${section}.${entry}`),
  );
const expected = [...keyList(KEYS), ...keyList(OWN_KEYS)];

test('both catalogs hold every key, German one more for the footer, and no text is empty', () => {
  assert.deepEqual(keysOf(en).sort(), [...expected].sort());
  assert.deepEqual(keysOf(de).sort(), [...expected, 'footer.termOfUseFooter'].sort());
  for (const [name, catalog] of [['en', en], ['de', de]]) {
    for (const key of keysOf(catalog)) {
      const text = key.split('.').reduce((node, part) => node[part], catalog.label);
      assert.ok(typeof text === 'string' && text.length > 0, `${name} ${key}`);
    }
  }
});

// The texts operators know, exactly as written (the typos too).
const TEXTS = [
  ['app_title', 'Orvane', 'Orvane'],
  ['menu.home', 'Overview', 'Übersicht'],
  ['menu.certificates', 'Certificate Profiles', 'Zertifikatsprofile'],
  ['menu.commprofiles', 'Communication Profiles', 'Kommunikationsprofile'],
  ['menu.settings', 'Settings', 'Einstellungen'],
  ['home.description', 'This is an overview of the system status.', 'Hier erhalten Sie eine Übersicht über den Systemstatus des Orvanes.'],
  ['home.application', 'Application', 'Anwendungsname'],
  ['home.serial', 'Serial Number', 'Seriennummer'],
  ['home.smgw_addr', 'SMGW Address', 'SMGW Adresse'],
  ['certificates.empty', 'No certificate profiles available', 'Keine Zertifikatsprofile vorhanden'],
  ['certificate.data', 'Certificate data', 'Zertifikatsdaten'],
  ['certificate.copy', 'Copy certificate data', 'Zertifikatsdaten kopieren'],
  ['certificate.info', 'Show certificate', 'Zertifikat anzeigen'],
  ['certificate.generate', 'Generate Certificate', 'Zertifikat generieren'],
  ['certificate.new', 'New Certifiacte profile', 'Neues Zertifikat'],
  ['certificate.confirmDelete', "Delete the Certificate profile '{alias}' ?", "Zertifikatsprofil '{alias}' löschen?"],
  ['commprofiles.multiplex', 'QVM', 'QVM'],
  ['commprofiles.status', 'State', 'Status'],
  ['commprofiles.active', 'Active', 'Aktiv'],
  ['commprofiles.inactive', 'Inactive', 'Inaktiv'],
  ['commprofiles.connected', 'Connected', 'Verbunden'],
  ['commprofiles.notconnected', 'Not connected', 'Nicht verbunden'],
  ['commprofiles.testresult', 'Testresult', 'Testergebnis'],
  ['commprofile.save_success', 'The profile was saved.', 'Das Profil wurde gespeichert.'],
  ['commprofile.confirm_delete', 'Delete the communication profile', 'Kommunikationsprofil löschen'],
  ['commprofile.startMode', 'Starttype', 'Starttyp'],
  ['commprofile.startModeAuto', 'Automatic', 'Automatisch'],
  ['commprofile.startModeManual', 'Manual', 'Manuell'],
  ['commprofile.hanCert', 'HAN Certificate', 'HAN Zertifikat'],
  ['commprofile.localPeerUrl', 'Local Address', 'Lokale Adresse'],
  ['settings.locale', 'Language', 'Sprache'],
  ['settings.locale_en', 'EN', 'EN'],
  ['settings.locale_de', 'DE', 'DE'],
  ['muxprofiles.title', 'QVM Profiles', 'QVM-Profile'],
  [
    'muxprofiles.description',
    'An overview of the available QVM profiles for the communication profile: ',
    'Hier erhalten Sie eine Übersicht über alle vorhandenen QVM-Profile für das Kommunikationsprofil: ',
  ],
  ['muxprofiles.active', 'Mode', 'Modus'],
  ['muxprofiles.active_mode', 'Active', 'Aktiv'],
  ['muxprofiles.passive_mode', 'Passive', 'Passiv'],
  ['muxprofiles.save_success', 'The profile was saved.', 'Das Profil wurde gespeichert.'],
  ['muxprofile.comm_profile', 'Communication profile: {0}', 'Kommunikationsprofil: {0}'],
  ['muxprofile.confirm_delete', 'Delete QVM profile', 'QVM-Profil löschen'],
  ['muxprofile.prot_none', 'TCP', 'TCP'],
  ['muxprofile.prot_ftp', 'FTP', 'FTP'],
  ['muxprofile.prot_http', 'HTTPS-Proxy', 'HTTPS-Proxy'],
  ['entity.save', 'Speichern', 'Speichern'],
  ['entity.reset', 'Reset', 'Reset'],
  ['modal.areyousure', 'Are you shure?', 'Sind Sie sicher?'],
  ['modal.yes', 'Yes', 'Ja'],
  ['modal.no', 'No', 'Nein'],
];

test('the known texts stand in both languages as written', () => {
  const lookUp = (catalog, key) => key.split('.').reduce((node, part) => node?.[part], catalog.label);
  for (const [key, english, german] of TEXTS) {
    assert.equal(lookUp(en, key), english, `en ${key}`);
    assert.equal(lookUp(de, key), german, `de ${key}`);
  }
});
