// Communication profiles between the service's JSON form and the form the
// console edits. Pure functions: the pages and the unit tests share them.
import { cloneJson } from './clone.js';

export const GATEWAY_SMGW = 'SMGW';
export const GATEWAY_TLS = 'TLS';
export const START_AUTO = 'AUTO';
export const START_MANUAL = 'MANUAL';

// A multiplex profile without a local address still needs one in its body.
export const DEFAULT_LOCAL_PEER = 'tcp://127.0.0.1:80';
export const RETRY_TIMES = [5, 15];

export function newProfileForm() {
  return {
    name: '',
    gateway: GATEWAY_SMGW,
    startMode: START_AUTO,
    multiplex: false,
    useForNtp: undefined,
    hanPeerUrl: '',
    localPeerUrl: '',
    internalCert: '',
  };
}

// "TLS_" when the gateway is TLS, then "MUX_" when multiplexing, then the mode.
export function startTypeOf({ gateway, multiplex, startMode }) {
  return (gateway === GATEWAY_TLS ? 'TLS_' : '') + (multiplex ? 'MUX_' : '') + startMode;
}

export function formFieldsOfStartType(startType = '') {
  let rest = startType;
  const gateway = rest.startsWith('TLS_') ? GATEWAY_TLS : GATEWAY_SMGW;
  if (gateway === GATEWAY_TLS) rest = rest.slice(4);
  const multiplex = rest.startsWith('MUX_');
  if (multiplex) rest = rest.slice(4);
  return { gateway, multiplex, startMode: rest === START_MANUAL ? START_MANUAL : START_AUTO };
}

export function profileToForm(profile) {
  const form = {
    ...newProfileForm(),
    name: profile.name ?? '',
    ...formFieldsOfStartType(profile.start_type),
    useForNtp: profile.use_for_ntp ?? false,
    hanPeerUrl: profile.han_peer?.dest_address ?? '',
    localPeerUrl: profile.local_peer?.dest_address ?? '',
    internalCert: profile.han_peer?.int_cert ?? '',
  };
  if (profile.state) {
    form.active = profile.state.active ?? false;
    form.connected = profile.state.connected ?? false;
  }
  return form;
}

// The body of saveCommProfile: the page's copy of the stored profile (an
// empty object for a new one) with the form's fields put in; every field the
// form does not show goes back as it came.
export function profileBody(copy, form) {
  const body = cloneJson(copy);
  body.name = form.name;
  body.start_type = startTypeOf(form);
  if (form.useForNtp === undefined || form.useForNtp === null) {
    delete body.use_for_ntp;
  } else {
    body.use_for_ntp = form.useForNtp;
  }
  body.han_peer = {
    ...(body.han_peer ?? {}),
    dest_address: form.hanPeerUrl,
    int_cert: form.gateway === GATEWAY_TLS ? 'TLS-CLIENT' : form.internalCert,
    ext_cert: 'AUTO',
  };
  body.local_peer = {
    ...(body.local_peer ?? {}),
    dest_address: form.localPeerUrl ? form.localPeerUrl : DEFAULT_LOCAL_PEER,
  };
  body.retry_times = [...RETRY_TIMES];
  return body;
}
