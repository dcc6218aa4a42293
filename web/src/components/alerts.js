import { ref } from 'vue';

// The failures of one page's calls, shown as dismissible alerts: the error's
// text (it names the status code) and the answer's body, if any, as text.
export function useAlerts() {
  const alerts = ref([]);
  let next = 0;
  return {
    alerts,
    fail(error) {
      alerts.value.push({ id: next++, message: error?.message ?? String(error), body: error?.body ?? '' });
    },
    dismiss(id) {
      alerts.value = alerts.value.filter((alert) => alert.id !== id);
    },
    clear() {
      alerts.value = [];
    },
  };
}
