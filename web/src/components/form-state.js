import { computed, reactive } from 'vue';
import { check } from '../model/validators.js';

// Validation state of a form: `rules` is a function giving, for every field
// that is shown, its list of rules. A field shows its colour once it has been
// changed or validated; `valid` covers every shown field, touched or not.
export function useFormState(form, rules) {
  const touched = reactive({});
  const errors = computed(() => {
    const result = {};
    for (const [field, fieldRules] of Object.entries(rules())) {
      result[field] = check(form[field], fieldRules);
    }
    return result;
  });
  const valid = computed(() => Object.values(errors.value).every((reason) => !reason));
  return {
    errors,
    valid,
    touch(field) {
      touched[field] = true;
    },
    touchAll() {
      for (const field of Object.keys(rules())) touched[field] = true;
    },
    untouch() {
      for (const field of Object.keys(touched)) delete touched[field];
    },
    stateClass(field) {
      if (!touched[field]) return '';
      return errors.value[field] ? 'is-invalid' : 'is-valid';
    },
  };
}
