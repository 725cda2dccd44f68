// Frequencies, bands, locators and distances, case by case from their worked examples.
import { describe, expect, it } from 'vitest';
import {
  bandForHz,
  formatMegahertz,
  greatCircle,
  gridLines,
  isInBand,
  locatorAt,
  locatorBounds,
  locatorCase,
  locatorCentre,
  locatorDistance,
  parseMegahertz,
  stationDistance,
} from '../src/kit/locator';

const BANDS = [
  { name: '40m', low_hz: 7_000_000, high_hz: 7_200_000 },
  { name: '20m', low_hz: 14_000_000, high_hz: 14_350_000 },
];

describe('frequencies', () => {
  it.each([
    ['14.074', 14_074_000],
    ['14,074', 14_074_000],
    ['7', 7_000_000],
    ['14.', 14_000_000],
    ['14.0745678', 14_074_567],
    ['  3.5 ', 3_500_000],
    ['.5', null],
    ['', null],
    ['1 4', null],
    ['-7', null],
    ['1,2,3', null],
    ['1e6', null],
  ])('parses %j as %j', (text, hz) => expect(parseMegahertz(text)).toBe(hz));

  it.each([
    [7_000_000, '7.000'],
    [14_074_500, '14.0745'],
    [3_573_123, '3.573123'],
    [136_000, '0.136'],
    [0, '0.000'],
  ])('writes %d Hz as %s', (hz, text) => expect(formatMegahertz(hz)).toBe(text));

  it('finds bands with both edges inclusive', () => {
    expect(bandForHz(14_350_000, BANDS)).toBe('20m');
    expect(bandForHz(7_000_000, BANDS)).toBe('40m');
    expect(bandForHz(10_000_000, BANDS)).toBe('');
    expect(isInBand(14_350_000, '20M', BANDS)).toBe(true);
    expect(isInBand(14_350_001, '20m', BANDS)).toBe(false);
    expect(isInBand(14_100_000, '17m', BANDS)).toBe(false);
  });
});

describe('locators', () => {
  it.each([
    ['ko02me', 'KO02me'],
    ['jo91ab12', 'JO91ab12'],
    ['jo', 'JO'],
    ['jo91AB', 'JO91ab'],
  ])('letters %s as %s', (text, shown) => expect(locatorCase(text)).toBe(shown));

  it('gives cells and centres', () => {
    expect(locatorBounds('jo91')).toEqual({ lon: 18, lat: 51, width: 2, height: 1 });
    expect(locatorCentre('jo91')).toEqual({ lat: 51.5, lon: 19 });
    expect(locatorBounds('JO')).toEqual({ lon: 0, lat: 50, width: 20, height: 10 });
    expect(locatorCentre('JO')).toBeNull();
    for (const bad of ['JO91AY', 'JS91', 'JO9', '', 'JO91a']) expect(locatorBounds(bad)).toBeNull();
    expect(locatorCentre(undefined)).toBeNull();
  });

  it('reads every square written in upper case as the pattern reads it in any case', () => {
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
    const wrong: string[] = [];
    for (const a of letters)
      for (const b of letters)
        for (const digits of ['00', '09', '45', '90', '99']) {
          const square = a + b + digits;
          const read = locatorBounds(square);
          if (JSON.stringify(read) !== JSON.stringify(locatorBounds(` ${square.toLowerCase()}`))) wrong.push(square);
        }
    expect(wrong).toEqual([]);
    for (const bad of ['JS91', 'SA00', 'J@91', 'JO9:', 'JO/1']) expect(locatorBounds(bad)).toBeNull();
  });

  it.each([
    ['JO91', 'KO02', 176, 50],
    ['KO02ME', 'FN20', 6933, 301],
    ['JO91', 'JO91', 0, 0],
  ])('measures %s to %s as %d km at %d°', (a, b, km, bearing) => expect(locatorDistance(a, b)).toEqual({ km, bearing }));

  it('measures two equator points half way round and keeps bearings below 360', () => {
    expect(greatCircle(0, 0, 0, 180).km).toBe(20015);
    expect(greatCircle(0, 0, 10, -0.05).bearing).toBe(0);
  });

  it('falls back to a country point only without the other locator', () => {
    const point = { latitude: 40, longitude: -74 };
    expect(stationDistance('JO91', 'KO02', point)).toEqual({ km: 176, bearing: 50, rough: false });
    expect(stationDistance('JO91', '', point)?.rough).toBe(true);
    expect(stationDistance('JO', 'KO02', point)).toBeNull();
    expect(stationDistance('JO91', '', null)).toBeNull();
  });

  it.each([
    [21.0, 52.2, 6, 'KO02ME'],
    [21.0, 52.2, 4, 'KO02'],
    [21.0, 52.2, 2, 'KO'],
    [180, 90, 6, 'RR99XX'],
    [-180, -90, 6, 'AA00AA'],
  ] as const)('places %d, %d at length %d as %s', (lon, lat, length, text) => expect(locatorAt(lon, lat, length)).toBe(text));

  it('puts longitudes past the edge into the edge column', () => expect(locatorAt(200, 10, 2)[0]).toBe('R'));
});

describe('grid lines', () => {
  it('snaps a level-4 view to whole squares', () => {
    const lines = gridLines(4, 14, 18.5, 49.2, 51.7);
    const meridians = lines.filter(([a, b]) => a[0] === b[0]);
    const parallels = lines.filter(([a, b]) => a[1] === b[1]);
    expect(meridians.map(([a]) => a[0])).toEqual([14, 16, 18, 20]);
    expect(parallels.map(([a]) => a[1])).toEqual([49, 50, 51, 52]);
    expect(meridians[0]).toEqual([[14, 49], [14, 52]]);
    expect(parallels[0]).toEqual([[14, 49], [20, 49]]);
    expect(lines.slice(0, 4)).toEqual(meridians);
  });

  it('stops latitudes at the projection limit', () => {
    const parallels = gridLines(2, -180, 180, -90, 90).filter(([a, b]) => a[1] === b[1]).map(([a]) => a[1]);
    expect(parallels[0]).toBe(-80);
    expect(parallels[parallels.length - 1]).toBe(80);
  });
});
