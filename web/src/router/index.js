import { createRouter, createWebHashHistory } from 'vue-router';
import CertificateView from '../views/CertificateView.vue';
import Certificates from '../views/Certificates.vue';
import CommProfileCreate from '../views/CommProfileCreate.vue';
import CommProfileEdit from '../views/CommProfileEdit.vue';
import CommProfiles from '../views/CommProfiles.vue';
import ErrorPage from '../views/ErrorPage.vue';
import Home from '../views/Home.vue';
import MuxProfileCreate from '../views/MuxProfileCreate.vue';
import MuxProfileEdit from '../views/MuxProfileEdit.vue';
import MuxProfiles from '../views/MuxProfiles.vue';
import NotFound from '../views/NotFound.vue';
import Settings from '../views/Settings.vue';

export const routes = [
  { path: '/', component: Home },
  { path: '/settings', name: 'settings', component: Settings },
  { path: '/commprofiles', component: CommProfiles },
  { path: '/certificates', component: Certificates },
  { path: '/commprofile/create', name: 'createCommProfile', component: CommProfileCreate },
  { path: '/commprofile/edit/:name', name: 'editCommProfile', component: CommProfileEdit, props: true },
  { path: '/certificate/view/:alias', name: 'viewCertificate', component: CertificateView, props: true },
  { path: '/muxprofiles/:commProfile', name: 'muxProfiles', component: MuxProfiles, props: true },
  { path: '/muxprofile/create/:commProfile', name: 'createMuxProfile', component: MuxProfileCreate, props: true },
  {
    path: '/muxprofile/edit/:commProfile/:clsType/:clsId',
    name: 'editMuxProfile',
    component: MuxProfileEdit,
    props: true,
  },
  { path: '/error', name: 'error', component: ErrorPage, props: (route) => ({ message: route.query.message ?? '' }) },
  { path: '/:pathMatch(.*)*', component: NotFound },
];

export function createConsoleRouter() {
  return createRouter({ history: createWebHashHistory(), routes });
}
