// The definition's field rules as the forms use them. `virtual:api-rules`
// is made by the build from the service's API definition (vite.config.js).
import apiRules from 'virtual:api-rules';
import { definitionFieldRules } from './validators.js';

export const fieldRules = definitionFieldRules(apiRules);
