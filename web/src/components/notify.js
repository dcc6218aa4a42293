import { reactive } from 'vue';

// Short notices at the top centre of the window.
export const notices = reactive([]);
let next = 0;

export function notify(text, { variant = 'success', ms = 3000 } = {}) {
  const id = next++;
  notices.push({ id, text, variant });
  setTimeout(() => {
    const index = notices.findIndex((notice) => notice.id === id);
    if (index >= 0) notices.splice(index, 1);
  }, ms);
}
