// Checks of the control channel against its own served API definition.
//   node check.mjs spec <definition.json>
//       validates the document as OpenAPI 2.0 (swagger-parser).
//   node check.mjs bodies <definition.json> <cases.json>
//       cases.json holds [{"name", "schema", "body"}]: each body (parsed JSON)
//       is validated against the schema (e.g. {"$ref": "#/definitions/X"} or
//       {"type": "array", "items": {...}}) with the document's definitions
//       as JSON Schema draft-04. Fields marked "x-nullable" also admit null,
//       as the definition declares.
import { readFileSync } from "node:fs";
import SwaggerParser from "@apidevtools/swagger-parser";
import Ajv from "ajv-draft-04";

const [mode, definitionFile, casesFile] = process.argv.slice(2);
const definition = JSON.parse(readFileSync(definitionFile, "utf8"));

function admitNull(schema) {
  if (Array.isArray(schema)) return schema.map(admitNull);
  if (schema === null || typeof schema !== "object") return schema;
  const out = {};
  for (const [key, value] of Object.entries(schema)) out[key] = admitNull(value);
  if (out["x-nullable"] === true && typeof out.type === "string") out.type = [out.type, "null"];
  return out;
}

if (mode === "spec") {
  try {
    await SwaggerParser.validate(structuredClone(definition));
    console.log("definition valid");
  } catch (error) {
    console.error(`definition invalid: ${error.message}`);
    process.exit(1);
  }
} else if (mode === "bodies") {
  const ajv = new Ajv({
    strict: false,
    allErrors: true,
    formats: {
      "date-time": /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/,
      uri: /^[A-Za-z][A-Za-z0-9+.-]*:\S*$/,
      int32: true,
      int64: true,
    },
  });
  ajv.addSchema({ definitions: admitNull(definition.definitions) }, "definition.json");
  const cases = JSON.parse(readFileSync(casesFile, "utf8"));
  let failed = 0;
  for (const { name, schema, body } of cases) {
    const rooted = JSON.parse(JSON.stringify(schema).replaceAll('"#/definitions/', '"definition.json#/definitions/'));
    const validate = ajv.compile(rooted);
    if (!validate(body)) {
      failed++;
      console.error(`${name}: ${ajv.errorsText(validate.errors)}\n  body: ${JSON.stringify(body)}`);
    }
  }
  console.log(`${cases.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
} else {
  console.error("usage: check.mjs spec <definition> | bodies <definition> <cases>");
  process.exit(2);
}
