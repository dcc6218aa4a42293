// Window widths at which the layout changes; the side menu opens by itself
// from the widest one on.
export const BREAKPOINTS = { sm: 576, md: 768, lg: 992, xl: 1238 };
export const RESIZE_DEBOUNCE_MS = 200;

export function sideMenuOpenFor(width) {
  return width >= BREAKPOINTS.xl;
}

export function debounce(fn, ms, timers = globalThis) {
  let timer;
  return (...args) => {
    timers.clearTimeout(timer);
    timer = timers.setTimeout(() => fn(...args), ms);
  };
}
