/*
 * Binds the parameters of the certificate operations. Each BindRequest first keeps a pointer to
 * the binder's request, then binds its named parameters through the binder in a fixed sequence. A
 * failure in one parameter does not stop the next, because the binder only collects failures.
 */
#include "control/restapi/operations/certificates.h"

namespace orvane::control::restapi::operations {

void ListCertificatesParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  // Absent or empty, Outform keeps its "der" initializer unless the spec gives a default.
  binder.Text("outform", Outform);
}

void GenerateCertificateParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("alias", Alias);
  binder.Text("outform", Outform);
}

void FetchCertificateParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("alias", Alias);
  binder.Text("outform", Outform);
}

void InfoCertificateParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("alias", Alias);
}

void DeleteCertificateParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("alias", Alias);
}

void GetSmgwAutodetectParams::BindRequest(Binder& binder) { HTTPRequest = &binder.request(); }

void SetSmgwAutodetectParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  // Bound from the route's path parameters. A missing or unrecognized word gives false.
  binder.Flag("active", Active);
}

void RequestTLSCertParams::BindRequest(Binder& binder) { HTTPRequest = &binder.request(); }

void RenewTLSCertParams::BindRequest(Binder& binder) { HTTPRequest = &binder.request(); }

}  // namespace orvane::control::restapi::operations
