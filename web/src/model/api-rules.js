// The rules that the service checks on names, certificate aliases, CLS types
// and CLS ids, taken from its API definition (the very document it
// validates with), so that the console refuses what the service would
// refuse. The build reads the definition and passes only these rules into
// the bundle (vite.config.js); the unit tests read it the same way.
//
// The definition's patterns are RE2's; as JavaScript patterns with the "u"
// flag they mean the same here: \d and \w are ASCII only, \p{L} is a letter
// of any script.
const FIELDS = {
  name: ['CommunicationProfile', 'name'],
  alias: ['CertificateProfile', 'alias'],
  clsType: ['MultiplexProfile', 'cls_type'],
  clsId: ['MultiplexProfile', 'cls_id'],
};

export function apiRulesOf(spec) {
  const rules = {};
  for (const [field, [record, property]] of Object.entries(FIELDS)) {
    const schema = spec?.definitions?.[record]?.properties?.[property];
    if (!schema) throw new Error(`the API definition has no ${record}.${property}`);
    const { pattern, minLength, maxLength } = schema;
    if (pattern !== undefined) new RegExp(pattern, 'u'); // throws on a pattern JavaScript cannot read
    rules[field] = { pattern, minLength, maxLength };
  }
  return rules;
}
