// Multiplex profiles between the service's JSON form and the console's form.
import { cloneJson } from './clone.js';

export const PROTOCOLS = ['', '_FTP', '_HTTPS_PROXY'];

export function newMuxForm() {
  return { clsId: '', clsType: '', destUrl: '', active: false, protocol: '' };
}

// "ACTIVE" or "PASSIVE" followed by the protocol suffix.
export function connTypeOf({ active, protocol }) {
  return (active ? 'ACTIVE' : 'PASSIVE') + protocol;
}

export function formFieldsOfConnType(connType = '') {
  const active = connType.startsWith('ACTIVE');
  const protocol = connType.slice(active ? 'ACTIVE'.length : 'PASSIVE'.length);
  return { active, protocol: PROTOCOLS.includes(protocol) ? protocol : '' };
}

export function muxToForm(mux) {
  return {
    clsId: mux.cls_id ?? '',
    clsType: mux.cls_type ?? '',
    destUrl: mux.dest_address ?? '',
    ...formFieldsOfConnType(mux.conn_type),
  };
}

// The body of saveMuxProfile; fields the form does not show (ext_cert,
// int_cert, ...) go back as they came.
export function muxBody(copy, form) {
  return {
    ...cloneJson(copy),
    cls_id: form.clsId,
    cls_type: form.clsType,
    dest_address: form.destUrl,
    protocol: form.protocol,
    conn_type: connTypeOf(form),
  };
}
