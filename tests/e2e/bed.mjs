// The test bed around the app: a virtual X display with a compositor and a tray host, a real LiveKit
// server and the vision service stand-in. Every process it starts is stopped again by its own id.
import { execFileSync } from 'node:child_process';
import { writeFileSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Processes, SCREEN, startDisplay, waitFor } from '../harness/launcher.mjs';

export { SCREEN, sleep, waitFor } from '../harness/launcher.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const requireFromStandin = createRequire(join(here, 'standin', 'package.json'));

export const FRAME_SIZE = '1280x720';

// Models as the service lists them: the first two of the built-in order ready, so a 503 moves to the second.
export const MODELS = [
  { id: 'Qwen/Qwen3.6-27B-FP8', status: 'ready' },
  { id: 'Hcompany/Holo3-35B-A3B', status: 'ready' },
  { id: 'Qwen/Qwen3.6-35B-A3B-FP8', status: 'loading' },
  { id: 'google/gemma-4-26B-A4B-it', status: null },
  { id: 'google/gemma-4-31B-it', status: 'Ready' },
];

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export class Bed extends Processes {
  constructor(outDir) {
    super(join(outDir, 'logs'));
    this.outDir = outDir;
    this.ports = {
      service: Number(env('E2E_SERVICE_PORT')),
      control: Number(env('E2E_CONTROL_PORT')),
      livekit: Number(env('E2E_LIVEKIT_PORT')),
      cdp: Number(env('E2E_CDP_PORT')),
    };
    this.livekitKey = `e2e-${randomBytes(4).toString('hex')}`;
    this.livekitSecret = randomBytes(24).toString('hex');
    // Obviously fake, made anew for each run, and never printed.
    this.apiKey = `tsn_e2e-fake-key-${randomBytes(8).toString('hex')}`;
  }

  async checkPortsFree() {
    for (const [name, port] of Object.entries(this.ports)) {
      if (await portOpen(port)) throw new Error(`port ${port} (${name}) is already taken by another process`);
    }
  }

  async startDisplay() {
    this.display = await startDisplay(this);
    this.xenv = this.display.env;
    const wallpaper = join(this.outDir, 'wallpaper.png');
    execFileSync('convert', wallpaperArgs(wallpaper));
    // Without a compositor the overlay's transparent parts would be painted black.
    this.spawn('xcompmgr', 'xcompmgr', ['-n'], { env: this.xenv });
    // The compositor paints no root background, so the desktop's text is a window of its own, below the app's.
    this.spawn('wallpaper', 'display', ['-geometry', '+0+0', '-borderwidth', '0', '-title', 'desktop', wallpaper], { env: this.xenv });
    await waitFor('the desktop picture', () => this.display.xdotool(['search', '--onlyvisible', '--name', '^desktop$']).trim());
    this.tray = await this.display.startTray();
  }

  async startLivekit() {
    const port = this.ports.livekit;
    const config = join(this.outDir, 'livekit.yaml');
    writeFileSync(
      config,
      [
        `port: ${port}`,
        'bind_addresses: [127.0.0.1]',
        'rtc:',
        `  tcp_port: ${port + 1}`,
        `  udp_port: ${port + 2}`,
        '  use_external_ip: false',
        '  node_ip: 127.0.0.1',
        '  enable_loopback_candidate: true',
        '  interfaces:',
        '    includes: [lo]',
        '  ips:',
        '    includes: [127.0.0.1/8]',
        'logging:',
        '  level: info',
        '',
      ].join('\n'),
    );
    this.livekit = this.spawn('livekit', env('E2E_LIVEKIT_BIN'), ['--dev', '--config', config], {
      env: { ...process.env, LIVEKIT_KEYS: `${this.livekitKey}: ${this.livekitSecret}` },
    });
    await waitFor('the LiveKit server', () => portOpen(port));
    const { RoomServiceClient } = requireFromStandin('livekit-server-sdk');
    this.rooms = new RoomServiceClient(`http://127.0.0.1:${port}`, this.livekitKey, this.livekitSecret);
  }

  async startStandin() {
    const config = join(this.outDir, 'standin.json');
    writeFileSync(
      config,
      JSON.stringify({
        port: this.ports.service,
        controlPort: this.ports.control,
        certFile: env('E2E_SERVER_CERT'),
        keyFile: env('E2E_SERVER_KEY'),
        livekitHttpUrl: `http://127.0.0.1:${this.ports.livekit}`,
        livekitWsUrl: `ws://127.0.0.1:${this.ports.livekit}`,
        livekitApiKey: this.livekitKey,
        allowedOrigins: ['parlandrix://localhost'],
        frameSize: FRAME_SIZE,
        logFile: join(this.outDir, 'standin-requests.jsonl'),
        models: MODELS,
        defaultItems: [],
      }),
    );
    this.standin = this.spawn('standin', process.execPath, [join(here, 'standin', 'server.mjs'), config], {
      env: { ...process.env, STANDIN_API_KEY: this.apiKey, STANDIN_LIVEKIT_SECRET: this.livekitSecret },
    });
    await waitFor('the stand-in service', async () => (await portOpen(this.ports.control)) && (await portOpen(this.ports.service)));
  }

  async stopStandin() {
    await this.stop(this.standin);
    this.standin = null;
  }

  async control(path, body) {
    const res = await fetch(`http://127.0.0.1:${this.ports.control}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`stand-in control ${path} answered ${res.status}`);
    return res.json();
  }

  requests() {
    return this.control('/requests');
  }

  async liveRooms() {
    return (await this.rooms.listRooms()).map((r) => r.name);
  }

  screenshot(file) {
    execFileSync('import', ['-window', 'root', join(this.outDir, file)], { env: this.xenv });
  }

  readLogs() {
    return readFileSync(join(this.outDir, 'standin-requests.jsonl'), 'utf8');
  }
}

// Foreign-language lines drawn on the desktop, where the scripted boxes will cover them.
export const SCREEN_TEXTS = [
  { text: 'Willkommen zurück', x: 1100, y: 120, w: 560, h: 76 },
  { text: 'Bitte speichern Sie Ihre Arbeit', x: 1100, y: 300, w: 720, h: 64 },
  { text: 'Mise à jour disponible', x: 120, y: 800, w: 620, h: 76 },
  { text: 'Ausgang', x: 1728, y: 960, w: 180, h: 40 },
];

function wallpaperArgs(file) {
  const args = ['-size', `${SCREEN.width}x${SCREEN.height}`, 'gradient:#20343a-#0d1416', '-font', 'DejaVu-Sans', '-fill', '#e8e2c8'];
  for (const t of SCREEN_TEXTS) {
    args.push('-pointsize', String(Math.round(t.h * 0.55)), '-annotate', `+${t.x + 10}+${t.y + Math.round(t.h * 0.7)}`, t.text);
  }
  args.push(file);
  return args;
}
