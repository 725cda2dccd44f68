// The HTTPS stand-in of the callsign-lookup services (tools/tests/update_service.py) on loopback,
// with a certificate made for the run, and the QRZ and HamQTH answers the tests script into it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SERVICE = join(__dirname, '..', '..', 'tools', 'tests', 'update_service.py');
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export class LookupService {
  readonly dir = mkdtempSync(join(tmpdir(), 'vantrel-lookup-'));
  private proc?: ChildProcess;
  port = 0;
  async start() {
    this.proc = spawn('/usr/bin/python3', [SERVICE, '--dir', this.dir], { stdio: ['pipe', 'ignore', 'inherit'] });
    const portFile = join(this.dir, 'port');
    for (let i = 0; i < 400 && !existsSync(portFile); i++) await sleep(50);
    this.port = Number(readFileSync(portFile, 'utf8'));
  }
  env() {
    return {
      VANTREL_QRZ_XML_ENDPOINT: `https://127.0.0.1:${this.port}/qrz/xml/current/`,
      VANTREL_HAMQTH_ENDPOINT: `https://127.0.0.1:${this.port}/hamqth/xml.php`,
      VANTREL_EXTRA_CA: join(this.dir, 'cert.pem'),
    };
  }
  queue(...answers: unknown[]) {
    writeFileSync(join(this.dir, 'script.json.new'), JSON.stringify({ queue: answers, default: { status: 500, body: 'unscripted' } }));
    renameSync(join(this.dir, 'script.json.new'), join(this.dir, 'script.json'));
  }
  stop() {
    this.proc?.stdin?.end();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export const xml = (body: string) => ({ status: 200, type: 'text/xml; charset=utf-8', body });
export const QRZ_KEY = (key: string) => `<?xml version="1.0"?><QRZDatabase version="1.34"><Session><Key>${key}</Key></Session></QRZDatabase>`;
export const QRZ_ERROR = (text: string) => `<?xml version="1.0"?><QRZDatabase version="1.34"><Session><Error>${text}</Error></Session></QRZDatabase>`;
export const QRZ_RECORD = (call: string, name: string, grid = 'JO94hm') =>
  `<?xml version="1.0"?><QRZDatabase version="1.34"><Callsign><call>${call}</call><fname>${name}</fname><name>Kowalski</name>` +
  `<addr2>Gdynia</addr2><grid>${grid}</grid><country>Poland</country><dxcc>269</dxcc></Callsign><Session><Key>k</Key></Session></QRZDatabase>`;
export const HAM_SESSION = `<?xml version="1.0"?><HamQTH version="2.8"><session><session_id>s1</session_id></session></HamQTH>`;
