/*
 * Binds the parameters of the communication profile operations. Each BindRequest keeps a pointer
 * to the binder's request, then binds parameters through the binder in the order of the route
 * table. Failures are only collected, so every parameter is still attempted.
 */
#include "control/restapi/operations/commprofile.h"

namespace orvane::control::restapi::operations {

void ListProfilesParams::BindRequest(Binder& binder) { HTTPRequest = &binder.request(); }

void SaveProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  // The JSON body is decoded and validated against the binder's format registry; Body stays empty
  // on any failure.
  binder.Body(Body);
}

void FetchProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("name", Name);
}

void ActivateProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  // The flag is bound before the name, so its failures never block the name.
  binder.Flag("active", Active);
  binder.Text("name", Name);
}

void DeleteProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("name", Name);
}

void TestProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("name", Name);
}

}  // namespace orvane::control::restapi::operations
