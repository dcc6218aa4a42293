#!/bin/sh
# Regenerates the certificates below this folder. They were made once and are
# committed: the golden texts beside them depend on their exact bytes (keys,
# serials, dates, signatures), so running this again means writing new
# golden texts too.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = x\n' > "$work/min.cnf"

req() { # out subject key-spec digest days extra...
  out=$1 subject=$2 keyspec=$3 digest=$4 days=$5
  shift 5
  openssl req -x509 -utf8 -config "$work/min.cnf" -newkey "$keyspec" "$@" -nodes \
    -keyout "$work/$out.key" -subj "$subject" "-$digest" -days "$days" -out "$out.pem"
}

# RSA with every extension the text spells out, and some it does not.
req rsa-all-extensions \
  "/C=DE/ST=Bayern/L=München/O=Example GmbH/OU=Metering/CN=gateway.example/emailAddress=ops@example.com/serialNumber=SMGW-42/postalCode=80331/DC=example" \
  rsa:2048 sha256 9500 -set_serial 0x0123456789abcdef0123 \
  -addext "subjectKeyIdentifier=hash" \
  -addext "authorityKeyIdentifier=keyid:always" \
  -addext "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign" \
  -addext "extendedKeyUsage=serverAuth,clientAuth,codeSigning,emailProtection,timeStamping,OCSPSigning,msSGC,nsSGC,1.2.3.9" \
  -addext "subjectAltName=DNS:gateway.example,DNS:*.example,email:ops@example.com,IP:192.168.1.7,IP:2001:db8::1,URI:https://example.com/x" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:2" \
  -addext "crlDistributionPoints=URI:http://crl.example/a.crl,URI:http://crl.example/b.crl" \
  -addext "certificatePolicies=1.2.3.4,2.23.140.1.2.1" \
  -addext "authorityInfoAccess=OCSP;URI:http://ocsp.example/,OCSP;URI:http://ocsp2.example/,caIssuers;URI:http://ca.example/ca.crt" \
  -addext "nsComment=Made for the golden text" \
  -addext "issuerAltName=DNS:issuer.example" \
  -addext "nameConstraints=critical,permitted;DNS:example.com,permitted;DNS:.example.org,excluded;DNS:bad.example" \
  -addext "1.2.3.4=ASN1:UTF8String:custom"

# RSA-PSS signature, exponent 3, version 1 (no extensions).
req rsa-pss-v1 "/CN=pss" rsa:2048 sha384 30 -set_serial 1 \
  -pkeyopt rsa_keygen_pubexp:3 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1

# One certificate per accepted curve, each with a few extensions.
for curve in brainpoolP256r1 brainpoolP384r1 brainpoolP512r1 brainpoolP256t1 prime256v1 \
  secp384r1 secp521r1; do
  openssl ecparam -name $curve -out "$work/$curve.par"
done
req brainpoolP256r1 "/C=DE/O=Example/CN=gateway" ec:"$work/brainpoolP256r1.par" sha256 365 \
  -set_serial 0 \
  -addext "keyUsage=digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,keyCertSign,cRLSign,encipherOnly,decipherOnly" \
  -addext "basicConstraints=CA:TRUE" -addext "extendedKeyUsage=anyExtendedKeyUsage"
req brainpoolP384r1 "/CN=device/O=Example" ec:"$work/brainpoolP384r1.par" sha384 730 \
  -set_serial 255 -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "extendedKeyUsage=critical,ipsecEndSystem,ipsecTunnel,ipsecUser" \
  -addext "authorityInfoAccess=OCSP;URI:http://ocsp.example/"
req brainpoolP512r1 "/CN=mux peer" ec:"$work/brainpoolP512r1.par" sha512 30 \
  -set_serial 65536 -addext "basicConstraints=CA:FALSE" \
  -addext "subjectAltName=IP:127.0.0.1,IP:::ffff:10.0.0.1,IP:fe80::1:2"
req brainpoolP256t1 "/CN=twisted" ec:"$work/brainpoolP256t1.par" sha256 30 -set_serial 2 \
  -addext "subjectKeyIdentifier=hash"
req p256 "/CN=nist" ec:"$work/prime256v1.par" sha256 30 -set_serial 3 \
  -addext "authorityInfoAccess=caIssuers;URI:http://ca.example/a.crt,caIssuers;URI:http://ca.example/b.crt"
req p384 "/CN=nist" ec:"$work/secp384r1.par" sha384 30 -set_serial 4 \
  -addext "crlDistributionPoints=URI:http://crl.example/only.crl"
req p521 "/CN=nist" ec:"$work/secp521r1.par" sha512 30 -set_serial 5 \
  -addext "certificatePolicies=2.5.29.32.0"

# A P-256 key whose X coordinate starts with a zero byte.
while :; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/lz.key"
  if openssl pkey -in "$work/lz.key" -noout -text | grep -A1 '^pub:' | tail -1 | grep -q '^ *04:00:'; then
    break
  fi
done
openssl req -x509 -config "$work/min.cnf" -key "$work/lz.key" -subj / -sha256 -days 30 \
  -set_serial 6 -addext "keyUsage=digitalSignature" -out p256-leading-zero.pem

# DSA and Ed25519 (the latter has no text).
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out "$work/dsa.par"
req dsa "/CN=dsa" dsa:"$work/dsa.par" sha256 30 -set_serial 7
openssl req -x509 -config "$work/min.cnf" -newkey ed25519 -nodes -keyout "$work/ed.key" \
  -subj /CN=ed -days 30 -set_serial 8 -out ed25519.pem

# Certificates that openssl req cannot make: unique identifiers, version 3
# without extensions, malformed extensions. Built from the P-256 one.
python3 craft.py "$work/p256.key"
