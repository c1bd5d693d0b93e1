// Certificates made by the openssl tool at test time, for the tests that sign.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

/**
 * A self-signed ECDSA P-256 certificate for |subject| ("/CN=…") valid for
 * 30 days, with |extensions| (openssl's -addext), and its PKCS#8 PEM key:
 * "{dir}/{name}.pem" and "{dir}/{name}.key".
 */
export function selfSignedCertificate(dir: string, name: string, subject: string, extensions: string[]): { cert: string; key: string } {
  const cert = join(dir, `${name}.pem`);
  const key = join(dir, `${name}.key`);
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-noenc',
      '-keyout',
      key,
      '-out',
      cert,
      '-subj',
      subject,
      '-days',
      '30',
    ].concat(extensions.flatMap((e) => ['-addext', e])),
    { stdio: 'pipe' },
  );
  return { cert, key };
}

/** The extension a signer's certificate carries. */
export const SIGNER_EXTENSIONS = ['keyUsage=critical,digitalSignature'];
