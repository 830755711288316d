// The maker's download site as the update test needs it: an https server on this machine
// with a certificate from a test authority (made here with openssl), serving a release
// document and builds, with a link that can be made slow, lengthless or broken once.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';

/** How one build is sent. */
export interface Delivery {
  /** Send Content-Length (and answer byte ranges); without it the body is chunked. */
  length: boolean;
  /** Close the connection after this many bytes, once. */
  breakAfter?: number;
  /** Bytes per second. */
  rate: number;
}

export interface Logged {
  path: string;
  accept: string;
  range: string;
  status: number;
}

/** Makes a test certificate authority and a certificate for 127.0.0.1 signed by it. */
function makeCertificates(dir: string): { ca: string; key: string; cert: string } {
  const file = (name: string) => join(dir, name);
  const openssl = (...args: string[]) => execFileSync('openssl', args, { stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    'req',
    '-x509',
    ...ec,
    '-keyout',
    file('ca.key'),
    '-out',
    file('ca.pem'),
    '-days',
    '2',
    '-subj',
    '/CN=Tessivo update test authority',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign',
  );
  openssl(
    'req',
    ...ec,
    '-keyout',
    file('server.key'),
    '-out',
    file('server.csr'),
    '-subj',
    '/CN=127.0.0.1',
  );
  writeFileSync(
    file('server.ext'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' +
      'keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n',
  );
  openssl(
    'x509',
    '-req',
    '-in',
    file('server.csr'),
    '-CA',
    file('ca.pem'),
    '-CAkey',
    file('ca.key'),
    '-CAcreateserial',
    '-out',
    file('server.pem'),
    '-days',
    '2',
    '-extfile',
    file('server.ext'),
  );
  return { ca: file('ca.pem'), key: file('server.key'), cert: file('server.pem') };
}

export class UpdateServer {
  /** The release document served at /downloads/latest.json. */
  document: unknown = {};
  readonly requests: Logged[] = [];
  readonly authority: string;
  private readonly builds = new Map<string, { bytes: Buffer; etag: string; delivery: Delivery }>();
  private readonly server: Server;

  constructor(
    dir: string,
    readonly port: number,
  ) {
    const { ca, key, cert } = makeCertificates(dir);
    this.authority = ca;
    this.server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) =>
      this.answer(req, res),
    );
  }

  url(path: string): string {
    return `https://127.0.0.1:${this.port}${path}`;
  }

  /** Serves `bytes` at /builds/<name>, sent as `delivery` says. */
  serve(name: string, bytes: Buffer, delivery: Delivery): string {
    const etag = `"${createHash('sha256').update(bytes).digest('hex').slice(0, 16)}"`;
    this.builds.set(name, { bytes, etag, delivery: { ...delivery } });
    return this.url(`/builds/${name}`);
  }

  listen(): Promise<void> {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', () => resolve());
    });
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  private answer(req: IncomingMessage, res: ServerResponse): void {
    const path = req.url ?? '';
    const log: Logged = {
      path,
      accept: req.headers.accept ?? '',
      range: req.headers.range ?? '',
      status: 0,
    };
    this.requests.push(log);
    if (path === '/downloads/latest.json') {
      log.status = 200;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(this.document));
      return;
    }
    const build = path.startsWith('/builds/') ? this.builds.get(path.slice(8)) : undefined;
    if (!build) {
      log.status = 404;
      res.writeHead(404).end();
      return;
    }
    const { bytes, etag, delivery } = build;
    let start = 0;
    const range = /^bytes=(\d+)-$/.exec(log.range);
    const ifRange = req.headers['if-range'];
    if (delivery.length && range && (!ifRange || ifRange === etag)) start = Number(range[1]);
    if (start >= bytes.length) {
      log.status = 416;
      res.writeHead(416, { 'Content-Range': `bytes */${bytes.length}` }).end();
      return;
    }
    const headers: Record<string, string | number> = {
      'Content-Type': 'application/octet-stream',
      ETag: etag,
    };
    if (delivery.length) {
      headers['Content-Length'] = bytes.length - start;
      headers['Accept-Ranges'] = 'bytes';
      if (start > 0)
        headers['Content-Range'] = `bytes ${start}-${bytes.length - 1}/${bytes.length}`;
    }
    log.status = start > 0 ? 206 : 200;
    res.writeHead(log.status, headers);
    const breakAt = delivery.breakAfter;
    delivery.breakAfter = undefined;
    void this.trickle(res, bytes.subarray(start), delivery.rate, breakAt);
  }

  /** Sends `body` at `rate` bytes a second; with `breakAt`, drops the connection there. */
  private async trickle(res: ServerResponse, body: Buffer, rate: number, breakAt?: number) {
    const piece = 64 * 1024;
    for (let at = 0; at < body.length; at += piece) {
      if (res.destroyed) return;
      if (breakAt !== undefined && at >= breakAt) {
        res.socket?.destroy();
        return;
      }
      res.write(body.subarray(at, Math.min(at + piece, body.length)));
      await new Promise((r) => setTimeout(r, (piece / rate) * 1000));
    }
    res.end();
  }
}
