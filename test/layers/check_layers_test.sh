#!/usr/bin/env bash
# The include checker reports each wrong-way include of a small tree, and
# only those: test code, the allow-list and downward includes pass; then each
# loop between folders, once.
set -euo pipefail
checker="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() {  # put <file> <included path>
  mkdir -p "$tree/$(dirname "$1")"
  printf '#include <string>\n#include "%s"\n' "$2" >>"$tree/$1"
}

# Wrong way.
put staging/src/vorn.io/api/crds/types.h pkg/integration/kube/global.h
put quarn.io/api/types.cc pkg/portune/grpcserver/call_pipeline.h
put ombrix.io/api/wssdk/client.h pkg/stewel/edgeunit/controller.h
put pkg/utils/controller/controller.h pkg/integration/kube/management.h
put pkg/domainobj/keys/call_context.h pkg/portune/grpcserver/register.h
put pkg/integration/ombrix/audit_sink.h pkg/portune/grpcserver/interceptor/auditlog/audit_sink.h
put pkg/kubeclient/client/informer.h staging/src/vorn.io/api/crds/core/v1beta1/types.h
put pkg/ports/workspace_sdk.h pkg/portune/grpcgateway/middleware/authz/validator.h
put pkg/portune/biz/device/service.cc sandbox/kube/api_server.h
put cmd/portune/main.cc sandbox/launcher/launcher.h
put pkg/integration/quarn/route_table.h pkg/portune/grpcgateway/mux/path_template.h
put staging/src/vorn.io/api/crds/core/types.h pkg/kubeclient/client/informer.h
put ombrix.io/api/crd/types.h pkg/domainobj/keys/call_context.h
put ombrix.io/api/auditsdk/v1alpha1/audit.cc pkg/domainobj/keys/caller.h
put ombrix.io/api/wssdk/v1alpha1/client.h pkg/domainobj/authn/token_verifier.h
put pkg/portune/biz/rule/rule_service.h pkg/portune/grpcserver/service_registry.h
# Right way and test code.
put pkg/controller/controller.h pkg/kubeclient/client/informer.h
put staging/src/vorn.io/api/crds/types.h pkg/kubeclient/machinery/meta.h
put staging/src/vorn.io/api/crds/types.h pkg/utils/textconv/textconv.h
put staging/src/vorn.io/api/crds/clientset/clientset.h pkg/kubeclient/client/rest_client.h
put ombrix.io/api/crd/informers/factory.h pkg/kubeclient/client/informer_factory.h
put pkg/portune/biz/device/service.cc pkg/integration/kube/global.h
put pkg/stewel/edgeunit/controller.cc pkg/integration/kube/global.h
put pkg/portune/biz/rule/rule_service.h pkg/ports/rpc_list.h
put pkg/utils/controller/controller_test.cc pkg/portune/grpcserver/register.h
put pkg/utils/grpc/meta_benchmark.cc pkg/integration/kube/global.h
put pkg/portune/biz/device/testing/device_sandbox.h sandbox/kube/api_server.h
put pkg/portune/grpcgateway/testdata/fake_authz.h sandbox/kube/api_server.h
put pkg/portune/biz/edgeunit/edgeunit_fixture.cc sandbox/kube/api_server.h
put test/e2e/sandbox/sandbox_run.h sandbox/launcher/launcher.h
put sandbox/quarn/server.cc pkg/portune/grpcserver/register.h

expected="cmd/portune/main.cc:2: sandbox/launcher/launcher.h (product)
ombrix.io/api/auditsdk/v1alpha1/audit.cc:2: pkg/domainobj/keys/caller.h (api-client)
ombrix.io/api/crd/types.h:2: pkg/domainobj/keys/call_context.h (api-module)
ombrix.io/api/wssdk/client.h:2: pkg/stewel/edgeunit/controller.h (api-client)
ombrix.io/api/wssdk/v1alpha1/client.h:2: pkg/domainobj/authn/token_verifier.h (api-client)
pkg/domainobj/keys/call_context.h:2: pkg/portune/grpcserver/register.h (utils-domainobj)
pkg/integration/ombrix/audit_sink.h:2: pkg/portune/grpcserver/interceptor/auditlog/audit_sink.h (integration)
pkg/integration/quarn/route_table.h:2: pkg/portune/grpcgateway/mux/path_template.h (integration)
pkg/kubeclient/client/informer.h:2: staging/src/vorn.io/api/crds/core/v1beta1/types.h (kubeclient)
pkg/ports/workspace_sdk.h:2: pkg/portune/grpcgateway/middleware/authz/validator.h (ports)
pkg/portune/biz/device/service.cc:2: sandbox/kube/api_server.h (biz)
pkg/portune/biz/rule/rule_service.h:2: pkg/portune/grpcserver/service_registry.h (biz)
pkg/utils/controller/controller.h:2: pkg/integration/kube/management.h (utils-domainobj)
quarn.io/api/types.cc:2: pkg/portune/grpcserver/call_pipeline.h (api-module)
staging/src/vorn.io/api/crds/core/types.h:2: pkg/kubeclient/client/informer.h (api-module)
staging/src/vorn.io/api/crds/types.h:2: pkg/integration/kube/global.h (api-module)"

status=0
got=$(bash "$checker" "$tree" 2>/dev/null) || status=$?
if [[ $status -ne 1 ]]; then
  echo "expected the checker to fail with 1, got $status"
  exit 1
fi
got=$(LC_ALL=C sort <<<"$got")
if [[ "$got" != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$got") || true
  exit 1
fi

# A tree with only downward includes passes.
rm -rf "$tree"/*
put pkg/portune/biz/device/service.cc pkg/integration/kube/global.h
bash "$checker" "$tree"

# Includes that no rule forbids but that close a ring are reported, floors
# and the modules inside a floor; a generated header counts as the folder of
# its .proto, and the field-rule annotations as a floor of their own.
rm -rf "$tree"/*
mkdir -p "$tree/staging/src/vorn.io/api/common/v1alpha1" "$tree/staging/src/vorn.io/api/validate"
touch "$tree/staging/src/vorn.io/api/common/v1alpha1/meta.proto" "$tree/staging/src/vorn.io/api/validate/validate.proto"
put pkg/module/process.cc common/v1alpha1/meta.pb.h
put staging/src/vorn.io/api/core/clientset/clientset.h pkg/module/module.h
put staging/src/vorn.io/api/core/types.h pkg/utils/validate/validator.h
put pkg/utils/validate/validator.cc vorn.io/api/validate/validate.pb.h
put pkg/portune/service/device/service.cc pkg/portune/grpcserver/register.h
put pkg/portune/grpcserver/register.cc pkg/portune/service/device/service.h
put pkg/portune/grpcserver/register_test.cc pkg/portune/service/device/service.h
expected="loop of floors: pkg/module -> staging/src -> pkg/module
  pkg/module/process.cc:2: common/v1alpha1/meta.pb.h
  staging/src/vorn.io/api/core/clientset/clientset.h:2: pkg/module/module.h
loop of modules: pkg/portune/grpcserver -> pkg/portune/service -> pkg/portune/grpcserver
  pkg/portune/grpcserver/register.cc:2: pkg/portune/service/device/service.h
  pkg/portune/service/device/service.cc:2: pkg/portune/grpcserver/register.h"
status=0
got=$(bash "$checker" "$tree" 2>/dev/null) || status=$?
if [[ $status -ne 1 || "$got" != "$expected" ]]; then
  echo "loops: expected status 1, got $status"
  diff <(echo "$expected") <(echo "$got") || true
  exit 1
fi
