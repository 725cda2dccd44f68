// Counts the pixels of given colours in a PNG screenshot (8-bit RGB or RGBA, not interlaced, as
// chromium writes them), so that a test can see what a WebGL canvas drew.
import { inflateSync } from 'node:zlib';

export function colourCounts(png: Buffer, colours: string[]): Record<string, number> {
  const { pixels, channels } = decode(png);
  const wanted = new Map(colours.map((c) => [c.toLowerCase(), 0]));
  for (let i = 0; i < pixels.length; i += channels) {
    const hex = `#${pixels.subarray(i, i + 3).toString('hex')}`;
    const n = wanted.get(hex);
    if (n !== undefined) wanted.set(hex, n + 1);
  }
  return Object.fromEntries(wanted);
}

// The pixels within `tolerance` of one of the colours in every channel: what a half-transparent
// fill over the base map becomes, give or take the renderer's rounding.
export function nearColourCount(png: Buffer, colours: string[], tolerance: number): number {
  const { pixels, channels } = decode(png);
  const targets = colours.map((c) => [1, 3, 5].map((at) => parseInt(c.slice(at, at + 2), 16)));
  let n = 0;
  for (let i = 0; i < pixels.length; i += channels)
    if (targets.some((t) => Math.abs(pixels[i] - t[0]) <= tolerance && Math.abs(pixels[i + 1] - t[1]) <= tolerance && Math.abs(pixels[i + 2] - t[2]) <= tolerance)) n++;
  return n;
}

// The pixels of a filled shape of one of the colours: each within `tolerance` of it, and so is a
// neighbour beside it and one above or below it. A line's antialiased pixels can come near a fill's
// colour, but only in runs one pixel across.
export function filledColourCount(png: Buffer, colours: string[], tolerance: number): number {
  const { pixels, channels, width, height } = decode(png);
  const targets = colours.map((c) => [1, 3, 5].map((at) => parseInt(c.slice(at, at + 2), 16)));
  const near = new Uint8Array(width * height);
  for (let p = 0; p < width * height; p++) {
    const i = p * channels;
    if (targets.some((t) => Math.abs(pixels[i] - t[0]) <= tolerance && Math.abs(pixels[i + 1] - t[1]) <= tolerance && Math.abs(pixels[i + 2] - t[2]) <= tolerance)) near[p] = 1;
  }
  let n = 0;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const p = y * width + x;
      if (!near[p]) continue;
      const across = (x > 0 && near[p - 1]) || (x + 1 < width && near[p + 1]);
      const down = (y > 0 && near[p - width]) || (y + 1 < height && near[p + width]);
      if (across && down) n++;
    }
  return n;
}

function decode(png: Buffer): { pixels: Buffer; channels: number; width: number; height: number } {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('an unexpected PNG layout');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return { pixels, channels, width, height };
}
