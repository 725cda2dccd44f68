// A country as a small flag and a readable name, and the flag alone.
import { useEffect, useState } from 'react';
import { dxccCountry, flagImageUri, loadFlagSet, loadedFlagSet, shownCountryName } from './countries';

export function CountryFlag({ code }: { code: string | null | undefined }) {
  const [set, setSet] = useState(loadedFlagSet);
  useEffect(() => {
    if (set || !code) return;
    let live = true;
    loadFlagSet().then(
      (loaded) => live && setSet(loaded),
      // A failed load leaves the placeholder; names are shown as usual.
      () => {},
    );
    return () => {
      live = false;
    };
  }, [set, code]);
  const uri = code && set ? flagImageUri(set, code) : undefined;
  if (uri) return <img className="country-flag" alt="" aria-hidden="true" src={uri} />;
  return <span className="country-flag none" aria-hidden="true" />;
}

export function CountryLabel({ dxcc, country }: { dxcc?: string | null; country?: string | null }) {
  const row = dxccCountry(dxcc);
  const name = row ? shownCountryName(row) : (country ?? '').trim();
  if (!name) return <>—</>;
  return (
    <span className="country" title={name}>
      <CountryFlag code={row ? row[0] : null} />
      <span className="country-name">{name}</span>
    </span>
  );
}
