import { computed, reactive } from 'vue';
import { useI18n } from 'vue-i18n';
import { check } from '../model/validators.js';

// Validation state of a form: `rules` is a function giving, for every field
// that is shown, its list of rules. A field shows its colour once it has been
// changed or validated; `valid` covers every shown field, touched or not.
// `errors` holds each field's reason in the active language ('' when valid).
export function useFormState(form, rules) {
  const { t } = useI18n();
  const touched = reactive({});
  const reasons = computed(() => {
    const result = {};
    for (const [field, fieldRules] of Object.entries(rules())) {
      result[field] = check(form[field], fieldRules);
    }
    return result;
  });
  const errors = computed(() => {
    const result = {};
    for (const [field, reason] of Object.entries(reasons.value)) {
      result[field] = reason ? t(`lang.label.validation.${reason.key}`, reason.params ?? {}) : '';
    }
    return result;
  });
  const valid = computed(() => Object.values(reasons.value).every((reason) => !reason));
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
      return reasons.value[field] ? 'is-invalid' : 'is-valid';
    },
  };
}
