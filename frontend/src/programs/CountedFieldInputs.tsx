// One input per counted ADIF field of the applicable programs, checked against the range, list
// or pattern of any program that counts it.
import { translate } from '../language';
import { upperTyped } from '../shared';
import { groupPasses, type CountedGroup } from './programModel';

export function CountedFieldInputs({
  fields,
  groups,
  onChange,
}: {
  fields: Record<string, string>;
  groups: CountedGroup[];
  onChange: (adif: string, value: string) => void;
}) {
  return (
    <>
      {groups.map((group) => {
        const value = fields[group.adif] ?? '';
        const example = group.example ?? '';
        const size = Math.max(example ? example.length : 3, value.length, 2);
        return (
          <div key={group.adif} className="counted-field">
            <label>
              <span>{group.label}</span>
              <input
                type="text"
                value={value}
                maxLength={32}
                autoComplete="off"
                spellCheck={false}
                size={size}
                placeholder={example}
                onChange={(event) => onChange(group.adif, upperTyped(event.currentTarget))}
              />
            </label>
            {!groupPasses(value, group) && <p className="hint warning">{translate('Nie liczy się: {0}', { 0: value.trim() })}</p>}
          </div>
        );
      })}
    </>
  );
}
