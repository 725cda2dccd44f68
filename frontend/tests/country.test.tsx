// @vitest-environment jsdom
// The country tables, the flag set and the three country components.
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { CountryFlag, CountryLabel } from '../src/country/CountryLabel';
import { CountryPicker, pickByCode, pickByName } from '../src/country/CountryPicker';
import {
  DXCC_COUNTRIES,
  DXCC_ENTITIES,
  dxccCountry,
  flagImageUri,
  loadFlagSet,
  loadedFlagSet,
} from '../src/country/countries';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;
async function render(node: React.ReactNode) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(node));
}
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = '';
});

describe('country tables', () => {
  it('holds the DXCC entity list with its deleted entities and the no-entity row', () => {
    expect(DXCC_ENTITIES).toHaveLength(403);
    expect(DXCC_ENTITIES.filter((e) => e.deleted)).toHaveLength(62);
    expect(DXCC_ENTITIES[0]).toEqual({
      code: '0',
      name: 'None (the contacted station is known to not be within a DXCC entity)',
      deleted: false,
    });
    const codes = DXCC_ENTITIES.map((e) => Number(e.code));
    expect(codes).toEqual([...codes].sort((a, b) => a - b));
    const named = Object.fromEntries(DXCC_ENTITIES.map((e) => [e.code, e]));
    expect(named['1']).toEqual({ code: '1', name: 'CANADA', deleted: false });
    expect(named['2'].deleted).toBe(true);
    expect(named['230'].name).toBe('FEDERAL REPUBLIC OF GERMANY');
    expect(named['269'].name).toBe('POLAND');
    expect(named['522'].name).toBe('REPUBLIC OF KOSOVO');
  });

  it('has a country row for every entity but "0", deleted ones without a flag', () => {
    expect(DXCC_COUNTRIES.size).toBe(402);
    for (const e of DXCC_ENTITIES) {
      const row = DXCC_COUNTRIES.get(Number(e.code));
      if (e.code === '0') expect(row).toBeUndefined();
      else expect(row, e.code).toBeDefined();
      if (e.deleted) expect(row![0], e.code).toBeNull();
    }
    const flags = [...DXCC_COUNTRIES.values()].map(([flag]) => flag);
    expect(flags.filter((f) => f === null)).toHaveLength(67);
    expect(new Set(flags.filter(Boolean)).size).toBe(248);
    expect(DXCC_COUNTRIES.get(223)).toEqual(['GB-ENG', 'England']);
    expect(DXCC_COUNTRIES.get(265)).toEqual(['GB', 'Northern Ireland']);
    expect(DXCC_COUNTRIES.get(105)).toEqual(['US', 'Guantanamo Bay']);
    expect(DXCC_COUNTRIES.get(517)).toEqual(['CW', 'Curaçao']);
  });

  it.each([
    [' 269 ', 'Poland'],
    ['0269', undefined],
    ['0', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('dxccCountry(%j)', (code, name) => {
    expect(dxccCountry(code)?.[1]).toBe(name);
  });

  it('loads one flag set once, holding every flag code of the table', async () => {
    expect(loadedFlagSet()).toBeNull();
    const first = loadFlagSet();
    expect(loadFlagSet()).toBe(first);
    const set = await first;
    expect(loadedFlagSet()).toBe(set);
    for (const [flag] of DXCC_COUNTRIES.values()) if (flag) expect(set[flag.replace('-', '_')], flag).toMatch(/^<svg/);
    expect(set.GB_ENG).toBeDefined();
    expect(set['GB-ENG']).toBeUndefined();
  });

  it('encodes each flag image once and gives the same address again', async () => {
    const set = await loadFlagSet();
    const england = flagImageUri(set, 'GB-ENG');
    expect(england).toBe(`data:image/svg+xml;utf8,${encodeURIComponent(set.GB_ENG)}`);
    expect(flagImageUri(set, 'GB_ENG')).toBe(england);
    expect(flagImageUri(set, 'XX')).toBeUndefined();
    // Another set (a reload) gets its own images, never the first set's.
    expect(flagImageUri({ GB_ENG: '<svg>other</svg>' }, 'GB-ENG')).toBe(
      `data:image/svg+xml;utf8,${encodeURIComponent('<svg>other</svg>')}`,
    );
  });
});

describe('country components', () => {
  it('labels 291 with the US flag and the readable name', async () => {
    await loadFlagSet();
    await render(<CountryLabel dxcc="291" country="USA" />);
    const label = container.querySelector('.country')!;
    expect(label.getAttribute('title')).toBe('United States of America');
    expect(label.querySelector('.country-name')!.textContent).toBe('United States of America');
    const img = label.querySelector('img.country-flag')!;
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('aria-hidden')).toBe('true');
    const us = (await loadFlagSet()).US;
    expect(img.getAttribute('src')).toBe(`data:image/svg+xml;utf8,${encodeURIComponent(us)}`);
  });

  it.each([
    ['2', '', 'Abu Ail Islands'],
    ['', '  Atlantis  ', 'Atlantis'],
    [' 0269', 'Polska', 'Polska'],
  ])('labels code %j with the placeholder flag', async (dxcc, country, name) => {
    await render(<CountryLabel dxcc={dxcc} country={country} />);
    expect(container.querySelector('.country-flag.none')).not.toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.country-name')!.textContent).toBe(name);
  });

  it('shows the dash alone without code and country', async () => {
    await render(<CountryLabel dxcc="" country="  " />);
    expect(container.innerHTML).toBe('—');
  });

  it('looks the flag of England up as GB_ENG', async () => {
    await render(<CountryFlag code="GB-ENG" />);
    await act(async () => {
      await loadFlagSet();
    });
    const src = container.querySelector('img')!.getAttribute('src')!;
    expect(decodeURIComponent(src.slice('data:image/svg+xml;utf8,'.length))).toBe((await loadFlagSet()).GB_ENG);
  });
});

describe('country picker', () => {
  it.each([
    [' polska ', ['POLAND', '269']],
    ['POLSKA', ['POLAND', '269']],
    ['poland', ['POLAND', '269']],
    ['federal republic of germany', ['FEDERAL REPUBLIC OF GERMANY', '230']],
    ['Niemcy', ['Niemcy', '']],
  ])('reads the name %j', (typed, want) => {
    expect(pickByName(typed)).toEqual(want);
  });

  it('reads the option label of a deleted entity in any letter case', () => {
    const abu = DXCC_ENTITIES.find((e) => e.code === '2')!;
    expect(pickByName(`${abu.name} (historyczny)`.toLowerCase())).toEqual([abu.name, '2']);
  });

  it.each([
    ['230', 'x', ['FEDERAL REPUBLIC OF GERMANY', '230']],
    ['069', 'x', [DXCC_ENTITIES.find((e) => e.code === '69')!.name, '069']],
    ['999', 'kept', ['kept', '999']],
    ['0', 'x', ['None (the contacted station is known to not be within a DXCC entity)', '0']],
    ['', 'kept', ['kept', '']],
    ['ab', 'kept', ['kept', 'ab']],
  ])('reads the code %j', (typed, country, want) => {
    expect(pickByCode(typed, country)).toEqual(want);
  });

  it('offers every entity once the name field has the focus and reports both fields through onChange', async () => {
    const seen: [string, string][] = [];
    function Host() {
      const [value, setValue] = useState<[string, string]>(['', '']);
      return (
        <CountryPicker
          country={value[0]}
          dxcc={value[1]}
          own
          onChange={(c, d) => {
            seen.push([c, d]);
            setValue([c, d]);
          }}
        />
      );
    }
    await render(<Host />);
    const [name, code] = [...container.querySelectorAll('input')];
    // The suggestions come with the name field's focus, not with the form.
    expect(container.querySelectorAll('datalist option')).toHaveLength(0);
    await act(async () => name.focus());
    expect(container.querySelectorAll('datalist option')).toHaveLength(403);
    expect(name.getAttribute('aria-label')).toBe('My country / DXCC entity');
    expect(code.getAttribute('aria-label')).toBe('My DXCC code');
    expect(code.getAttribute('pattern')).toBe('[0-9]{1,3}');
    const type = async (input: HTMLInputElement, text: string) => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      await act(async () => {
        setter.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
    await type(name, 'Polska');
    expect(seen.at(-1)).toEqual(['POLAND', '269']);
    expect(code.value).toBe('269');
    await type(code, '999');
    expect(seen.at(-1)).toEqual(['POLAND', '999']);
  });
});
