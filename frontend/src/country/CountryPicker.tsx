// The country and DXCC code pair of the record editor and the operating screen: typing a name
// finds the entity's code, typing a code finds its name.
import { useId, useState } from 'react';
import { translate } from '../language';
import { shapeTyped } from '../shared';
import { countryShown, DXCC_ENTITIES, entityShownName, type DxccEntity } from './countries';

const HISTORICAL = ' (historyczny)';

export function entityOptionLabel(entity: DxccEntity): string {
  return entity.deleted ? entity.name + HISTORICAL : entity.name;
}

// What a typed name reports: the entity's name and code, or the text as typed and no code.
export function pickByName(typed: string): [string, string] {
  let wanted = typed.trim().toUpperCase();
  if (wanted === 'POLSKA') wanted = 'POLAND';
  // The name as shown in the interface's language finds its entity too (Norwegia, Czechy).
  const found =
    DXCC_ENTITIES.find((e) => e.name === wanted || entityOptionLabel(e).toUpperCase() === wanted) ??
    (wanted ? DXCC_ENTITIES.find((e) => !e.deleted && entityShownName(e).toUpperCase() === wanted) : undefined);
  return found ? [found.name, found.code] : [typed, ''];
}

// What a typed code reports: the entity's name when one matches, else the current country; the
// code exactly as typed.
export function pickByCode(typed: string, country: string): [string, string] {
  const code = String(Number(typed));
  const found = DXCC_ENTITIES.find((e) => e.code === code);
  return [typed !== '' && found ? found.name : country, typed];
}

export function CountryPicker({
  country,
  dxcc,
  onChange,
  own = false,
}: {
  country: string;
  dxcc: string;
  onChange: (country: string, dxcc: string) => void;
  own?: boolean;
}) {
  const listId = useId();
  // The four hundred suggestions come with the field's first focus, before anything is typed:
  // drawn with the form, they were most of the editor's elements and held its opening.
  const [listed, setListed] = useState(false);
  // The field names its country in the interface's language, as everywhere else, until it is
  // typed in: from then until it loses the focus it holds the name as stored, so that what is
  // typed stays where it was typed.
  const [editing, setEditing] = useState(false);
  const nameLabel = translate(own ? 'Mój kraj / podmiot DXCC' : 'Kraj / podmiot DXCC');
  const codeLabel = translate(own ? 'Mój kod DXCC' : 'Kod DXCC');
  return (
    <div className="country-pair">
      <label>
        <span>{nameLabel}</span>
        <input
          aria-label={nameLabel}
          value={editing || !country.trim() ? country : countryShown(country, dxcc)}
          maxLength={128}
          list={listId}
          onFocus={() => setListed(true)}
          onBlur={() => setEditing(false)}
          placeholder={translate('Szukaj, np. Poland / Polska')}
          onChange={(event) => {
            setEditing(true);
            onChange(...pickByName(shapeTyped(event.target, (typed) => pickByName(typed)[0])));
          }}
        />
        {listed && (
          <datalist id={listId}>
            {DXCC_ENTITIES.map((e) => (
              <option key={e.code} value={entityOptionLabel(e)}>{`DXCC ${e.code}`}</option>
            ))}
          </datalist>
        )}
      </label>
      <label>
        <span>{codeLabel}</span>
        <input
          aria-label={codeLabel}
          value={dxcc}
          inputMode="numeric"
          pattern="[0-9]{1,3}"
          maxLength={3}
          placeholder={translate('np. 269')}
          onChange={(event) => onChange(...pickByCode(event.target.value, country))}
        />
      </label>
    </div>
  );
}
