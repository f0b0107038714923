#!/usr/bin/env bash
# sign_test_programs.sh PROGRAM OUT_DIR [NAME]: a throw-away code-signing authority and leaf
# (NAME_authority.der, kept beside the copies), then three copies of PROGRAM for the tests:
# NAME_signed.exe (Authenticode-signed), NAME_tampered.exe (one byte of the code changed after
# signing) and NAME_unsigned.exe. NAME defaults to "started". Runs at build time, outside Wine.
set -euo pipefail
program=$1 out=$2 name=${3:-started}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >ca.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Tovix Test Code Signing Authority
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -config ca.cnf -extensions ca \
  >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=Tovix Test Programs" >/dev/null 2>&1
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 3650 \
  -extfile ca.cnf -extensions leaf >/dev/null 2>&1
if [[ $name == started ]]; then authority=$out/test_authority.der; else authority=$out/${name}_authority.der; fi
openssl x509 -in ca.pem -outform DER -out "$authority"
osslsigncode sign -certs leaf.pem -ac ca.pem -key leaf.key -h sha256 -n "Tovix test program" \
  -in "$program" -out signed.exe >/dev/null
cp signed.exe "$out/${name}_signed.exe"
cp "$program" "$out/${name}_unsigned.exe"
# One byte of the code (well inside the first section, far from the signature at the end).
cp signed.exe tampered.exe
offset=$((0x600))
byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of=tampered.exe bs=1 seek="$offset" conv=notrunc status=none
cp tampered.exe "$out/${name}_tampered.exe"
