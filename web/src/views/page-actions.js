import { ref, shallowRef } from 'vue';
import { useI18n } from 'vue-i18n';
import { useRouter } from 'vue-router';
import { api } from '../api/orvane.js';
import { notify } from '../components/notify.js';
import { muxBody } from '../model/mux-profile.js';

// Delete behind a confirmation dialog, then open `target`; a failure is an
// alert of the page.
export function useConfirmedDelete(call, target, fail) {
  const router = useRouter();
  const confirming = ref(false);
  async function remove() {
    confirming.value = false;
    try {
      await call();
      router.push(target());
    } catch (error) {
      fail(error);
    }
  }
  return { confirming, remove };
}

// Saving a multiplex profile from its create or edit page: the body is built
// from the page's copy, which becomes the body once the service took it;
// `saved` then gets the body.
export function useMuxSave(commProfile, form, { fail, clear }, noticeMs, saved = () => {}) {
  const { t } = useI18n();
  const copy = shallowRef({}); // plain data: nothing renders it
  async function save() {
    clear();
    try {
      const body = muxBody(copy.value, form);
      await api.saveMuxProfile(commProfile(), body);
      copy.value = body;
      notify(t('lang.label.muxprofiles.save_success'), { ms: noticeMs });
      saved(body);
    } catch (error) {
      fail(error);
    }
  }
  return { copy, save };
}
