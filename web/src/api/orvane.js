// The service's operations that the console uses.
import { path, request } from './http.js';

// Every path is taken against the page's own origin: no host, no base path.
export const api = {
  getStatus: () => request('GET', `/system/info`),
  getCommProfiles: () => request('GET', `/config/communication`),
  getCommProfile: (name) => request('GET', path`/config/communication/${name}`),
  testCommProfile: (name) => request('GET', path`/config/communication/${name}/test`),
  activateCommProfile: (name, active) =>
    request('GET', path`/config/communication/${name}/activate/${active}`),
  saveCommProfile: (profile) => request('POST', `/config/communication`, profile),
  deleteCommProfile: (name) => request('DELETE', path`/config/communication/${name}`),
  getCertProfiles: () => request('GET', `/certificates`),
  getCertProfile: (alias) => request('GET', path`/certificates/${alias}`),
  generateCertProfile: (alias) => request('GET', path`/certificates/generateCert/${alias}`),
  getCertInfo: (alias) => request('GET', path`/certificates/info/${alias}`),
  deleteCertProfile: (alias) => request('DELETE', path`/certificates/${alias}`),
  getMuxProfiles: (name) => request('GET', path`/config/mux/${name}`),
  getMuxProfile: (name, clsType, clsId) =>
    request('GET', path`/config/mux/${name}/${clsType}/${clsId}`),
  saveMuxProfile: (name, mux) => request('POST', path`/config/mux/${name}`, mux),
  deleteMuxProfile: (name, clsType, clsId) =>
    request('DELETE', path`/config/mux/${name}/${clsType}/${clsId}`),
};
