import { useState } from 'react';
import { errorText } from '../bridge';
import { translate } from '../language';
import type { UpdateView } from '../types/snapshot';

export interface UpdateSettingsProps {
  update: UpdateView | null;
  onChange: (enabled: boolean) => void;
  onCheckNow: () => Promise<unknown>;
}

export const UPDATE_HINT =
  'Raz dziennie program pyta serwer aktualizacji o najnowszą wersję i wysyła tylko numer swojej wersji oraz system operacyjny — nigdy znaku, identyfikatora ani niczego z dziennika. Serwer liczy zapytania według wersji, systemu i kraju; kraj ustala z adresu IP usługa, na której działa serwer, a samego adresu nie zachowuje.';

export function UpdateSettings({ update, onChange, onCheckNow }: UpdateSettingsProps) {
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState(false);
  const [error, setError] = useState('');
  // On until the first view says otherwise.
  const enabled = update ? update.enabled : true;

  const checkNow = async () => {
    setError('');
    setChecking(true);
    try {
      await onCheckNow();
      setChecked(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setChecking(false);
    }
  };

  let status = '';
  if (error) status = translate('Nie udało się sprawdzić: {0}', { 0: error });
  else if (update?.latest && (update.enabled || checked))
    status = update.newer
      ? translate('Dostępna jest wersja {0}; masz {1}.', { 0: update.latest, 1: update.current })
      : translate('Masz najnowszą wersję ({0}).', { 0: update.current });

  return (
    <div className="update-settings">
      <label className="switch-row">
        <input
          type="checkbox"
          role="switch"
          className="switch"
          checked={enabled}
          onChange={(event) => onChange(event.target.checked)}
        />
        <span>{translate('Sprawdzaj nowe wersje')}</span>
      </label>
      <p className="hint">{translate(UPDATE_HINT)}</p>
      <button type="button" disabled={checking} onClick={() => void checkNow()}>
        {checking ? translate('Sprawdzanie…') : translate('Sprawdź teraz')}
      </button>
      <p role="status" className={error ? 'warning' : 'hint'}>
        {status}
      </p>
    </div>
  );
}
