// @vitest-environment jsdom
// When and for what size the path map draws, on a recording canvas: each station in the commit
// that shows it, for the size the resize watcher last reported, and never by reading the page's
// layout (a read while React commits lays the page out half-way through the commit, and the web
// view then drew the whole workspace again for every station named).
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PathMap, type PathMapProps } from '../src/map/PathMap';
import { PALETTES } from '../src/map/mapModel';

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The resize watchers made, each told a size by the test as the browser would after a layout.
class Watcher {
  static made: Watcher[] = [];
  watched: Element[] = [];
  constructor(private readonly tell: ResizeObserverCallback) {
    Watcher.made.push(this);
  }
  observe(element: Element) {
    this.watched.push(element);
  }
  unobserve() {}
  disconnect() {
    this.watched = [];
  }
  report(width: number, height: number) {
    const entries = this.watched.map((target) => ({ target, contentRect: { width, height } }) as unknown as ResizeObserverEntry);
    if (entries.length) this.tell(entries, this as unknown as ResizeObserver);
  }
}
// The size last laid out, which the layout getters below answer too.
let size = { width: 0, height: 0 };
const laidOut = (width: number, height: number) => {
  size = { width, height };
  act(() => Watcher.made.forEach((w) => w.report(width, height)));
};

// Each drawing's water colour (the base map's shown under it) and the canvas's pixel size then.
let drawings: Array<{ water: string; width: number; height: number }> = [];
// The land filled on each canvas (the base map's layers) and the water each layer was filled with.
let landFills: Array<{ canvas: HTMLCanvasElement; colour: string }> = [];
let water = new Map<HTMLCanvasElement, string>();
// The base map's layer the strip shows under the path.
const shownBase = () => host.querySelector('.path-map .path-base')?.firstElementChild as HTMLCanvasElement | null;
function recordingContext(canvas: HTMLCanvasElement) {
  const state: Record<string, unknown> = {};
  return new Proxy(state, {
    get: (target, name) => {
      if (name in target) return target[name as string];
      if (name === 'fillRect')
        return (x: number, y: number) => {
          if (x === 0 && y === 0) water.set(canvas, String(target.fillStyle));
        };
      // The path's canvas cleared: a drawing begins, over the base already in place.
      if (name === 'clearRect')
        return (x: number, y: number) => {
          const base = shownBase();
          if (x === 0 && y === 0) drawings.push({ water: (base && water.get(base)) ?? 'none', width: canvas.width, height: canvas.height });
        };
      if (name === 'fill') return () => landFills.push({ canvas, colour: String(target.fillStyle) });
      return () => {};
    },
    set: (target, name, value) => {
      target[name as string] = value;
      return true;
    },
  });
}

// Every way a script reads the layout, counted (and answered with the size last laid out).
let layoutReads: string[] = [];
const LAYOUT_GETTERS: Array<[object, string, 'width' | 'height']> = [
  [HTMLElement.prototype, 'offsetWidth', 'width'],
  [HTMLElement.prototype, 'offsetHeight', 'height'],
  [Element.prototype, 'clientWidth', 'width'],
  [Element.prototype, 'clientHeight', 'height'],
  [Element.prototype, 'scrollWidth', 'width'],
  [Element.prototype, 'scrollHeight', 'height'],
];

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  Watcher.made = [];
  size = { width: 0, height: 0 };
  drawings = [];
  landFills = [];
  water = new Map();
  layoutReads = [];
  vi.stubGlobal('ResizeObserver', Watcher);
  vi.stubGlobal(
    'Path2D',
    class {
      moveTo() {}
      lineTo() {}
      closePath() {}
      addPath() {}
    },
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return recordingContext(this) as unknown as CanvasRenderingContext2D;
  } as never);
  for (const [prototype, name, side] of LAYOUT_GETTERS)
    vi.spyOn(prototype as HTMLElement, name as 'clientWidth', 'get').mockImplementation(() => {
      layoutReads.push(name);
      return size[side];
    });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(() => {
    layoutReads.push('getBoundingClientRect');
    return new DOMRect(0, 0, size.width, size.height);
  });
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(() => {
    layoutReads.push('getClientRects');
    return [] as unknown as DOMRectList;
  });
  vi.spyOn(window, 'getComputedStyle').mockImplementation(() => {
    layoutReads.push('getComputedStyle');
    return {} as CSSStyleDeclaration;
  });
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.documentElement.removeAttribute('data-theme');
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const strip = () => host.querySelector('.path-map') as HTMLElement;
const shows = () => (strip().hidden ? null : `${strip().dataset.from}:${strip().dataset.to}:${strip().dataset.rough}`);
const show = (props: PathMapProps) => act(() => root.render(<PathMap {...props} />));
const OWN = 'JO82lk';

describe('the path map’s drawing', () => {
  it('draws each station in the commit that shows it, for the size last laid out, reading no layout', () => {
    show({ myGrid: OWN, grid: 'JO70' });
    // Nothing is drawn before the strip has been laid out once: its size is not known yet.
    expect(drawings).toEqual([]);
    laidOut(519, 150);
    expect(drawings).toEqual([{ water: PALETTES.light.water, width: 519, height: 150 }]);
    expect(shows()).toBe('JO82:JO70:false');

    // The next station, the one after the call is emptied (the strip hidden: no size) and a
    // station with no locator: each drawn in its own commit, before any new layout is reported.
    const steps: Array<[PathMapProps, string | null]> = [
      [{ myGrid: OWN, grid: 'JN11' }, 'JO82:JN11:false'],
      [{ myGrid: OWN, grid: '' }, null],
      [{ myGrid: OWN, grid: 'FN03' }, 'JO82:FN03:false'],
      [{ myGrid: OWN, grid: '', place: { latitude: 28.1, longitude: -15.4 } }, 'JO82:~28.10,-15.40:true'],
    ];
    let count = drawings.length;
    for (const [props, wanted] of steps) {
      show(props);
      if (wanted === null) {
        expect(drawings.length).toBe(count);
        laidOut(0, 0);
      } else {
        expect(drawings.length).toBe(++count);
        expect(drawings.at(-1)).toEqual({ water: PALETTES.light.water, width: 519, height: 150 });
      }
      expect(shows()).toBe(wanted);
    }
    // The same size again, as after a layout that moved nothing: not drawn again.
    laidOut(519, 150);
    expect(drawings.length).toBe(count);
    expect(layoutReads).toEqual([]);
  });

  it('draws again for a new width or theme, and grows the strip only for a path that needs it', () => {
    show({ myGrid: OWN, grid: 'JO70' });
    laidOut(519, 150);
    laidOut(400, 150);
    expect(drawings.at(-1)).toEqual({ water: PALETTES.light.water, width: 400, height: 150 });
    act(() => {
      document.documentElement.setAttribute('data-theme', 'dark');
      window.dispatchEvent(new Event('vantrel-theme'));
    });
    expect(drawings.at(-1)).toEqual({ water: PALETTES.dark.water, width: 400, height: 150 });
    expect(strip().style.height).toBe('');

    // Europe to New Zealand: a taller strip, up to the ceiling, and its layout reported back
    // changes nothing (the style sheet's height is still the one the next path starts from).
    show({ myGrid: 'JO91', grid: 'RE78' });
    const grown = parseFloat(strip().style.height);
    expect(grown).toBeGreaterThan(150);
    expect(grown).toBeLessThanOrEqual(260);
    expect(drawings.at(-1)?.height).toBe(grown);
    const count = drawings.length;
    laidOut(400, grown);
    expect(drawings.length).toBe(count);
    show({ myGrid: OWN, grid: 'JO70' });
    expect(strip().style.height).toBe('');
    expect(drawings.at(-1)).toEqual({ water: PALETTES.dark.water, width: 400, height: 150 });
    expect(layoutReads).toEqual([]);
  });

  it('draws the base map once for each view and theme, and shows it again when that view comes back', () => {
    // A size of its own: the layers are kept for the page, across these tests.
    show({ myGrid: OWN, grid: 'JO70' });
    laidOut(333, 120);
    const theme = (name: string | null) =>
      act(() => {
        if (name) document.documentElement.setAttribute('data-theme', name);
        else document.documentElement.removeAttribute('data-theme');
        window.dispatchEvent(new Event('vantrel-theme'));
      });
    const bases = () => landFills.filter((f) => f.colour === PALETTES.light.land || f.colour === PALETTES.dark.land);
    const strip = host.querySelector('canvas.path-line')!;
    const first = bases();
    expect(first.map((f) => f.colour)).toEqual([PALETTES.light.land]);
    expect(shownBase()).toBe(first[0].canvas);

    // Each change of view, theme or size draws another base; each return to one shows its own.
    const steps: Array<[() => void, string | null, HTMLCanvasElement | 'new']> = [
      [() => show({ myGrid: OWN, grid: 'JN11' }), PALETTES.light.land, 'new'],
      [() => show({ myGrid: OWN, grid: 'JO70' }), null, first[0].canvas],
      [() => theme('dark'), PALETTES.dark.land, 'new'],
      [() => theme(null), null, first[0].canvas],
      [() => laidOut(334, 120), PALETTES.light.land, 'new'],
    ];
    for (const [step, drawn, again] of steps) {
      const before = bases().length;
      step();
      const made = bases().slice(before);
      expect(made.map((f) => f.colour)).toEqual(drawn ? [drawn] : []);
      const shown = shownBase();
      expect(shown).toBe(again === 'new' ? made[0].canvas : again);
      expect(shown).not.toBe(strip);
      expect(host.querySelectorAll('canvas')).toHaveLength(2);
    }
  });
});
