// The table's filter: the search as typed, the facet and confirmation choices, and their pills.
import { useEffect, useMemo, useState, type Dispatch, type SetStateAction } from 'react';
import { translate } from '../language';
import { FacetPill } from './FacetPill';
import { PopupMenu } from '../kit/PopupMenu';
import { currentFilter, type FilterState } from './tableLogic';
import type { Facet, LogFilter } from '../types/log';

export interface TableFilter {
  searchText: string;
  setSearchText: (text: string) => void;
  state: FilterState;
  filter: LogFilter;
  setOnlyNew: Dispatch<SetStateAction<boolean>>;
  setUnconfirmed: Dispatch<SetStateAction<boolean>>;
  setConfirmed: Dispatch<SetStateAction<boolean>>;
  setBands: Dispatch<SetStateAction<string[]>>;
  setModes: Dispatch<SetStateAction<string[]>>;
  setActivities: Dispatch<SetStateAction<string[]>>;
}

// `restart` takes the list back to its first rows whenever the search itself changes.
export function useTableFilter(initialSearch: string, focus: { ids: string[] } | null, restart: () => void): TableFilter {
  const [searchText, setSearchText] = useState(initialSearch ?? '');
  const [query, setQuery] = useState(initialSearch ?? '');
  const [onlyNew, setOnlyNew] = useState(false);
  const [unconfirmed, setUnconfirmed] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [bands, setBands] = useState<string[]>([]);
  const [modes, setModes] = useState<string[]>([]);
  const [activities, setActivities] = useState<string[]>([]);

  const state = { query, onlyNew, unconfirmed, confirmed, bands, modes, activities };
  const filter = useMemo(
    () => currentFilter({ query, onlyNew, unconfirmed, confirmed, bands, modes, activities }, focus),
    [query, onlyNew, unconfirmed, confirmed, bands, modes, activities, focus],
  );

  // The search follows the field a quarter of a second after the last keystroke, as typed.
  useEffect(() => {
    if (searchText === query) return;
    const timer = setTimeout(() => {
      setQuery(searchText);
      restart();
    }, 250);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchText]);

  return { searchText, setSearchText, state, filter, setOnlyNew, setUnconfirmed, setConfirmed, setBands, setModes, setActivities };
}

export function TableFilters({
  filter,
  facets,
  focus,
  onFocusClear,
  fromStart,
  restart,
}: {
  filter: TableFilter;
  facets: { bands: Facet[]; modes: Facet[]; activities: Facet[] } | null;
  focus: { label: string } | null;
  onFocusClear: () => void;
  // Wraps a setter so that it also starts again from the first rows.
  fromStart: <T>(set: (value: T) => void) => (value: T) => void;
  restart: () => void;
}) {
  const { bands, modes, activities, confirmed, unconfirmed, onlyNew } = filter.state;
  const confirmationChoice = confirmed ? 'confirmed' : unconfirmed ? 'unconfirmed' : 'all';
  const CHOICE_LABELS = { all: translate('Wszystkie'), confirmed: translate('Potwierdzone'), unconfirmed: translate('Bez potwierdzenia') };
  return (
    <div className="table-filters">
      {focus && (
        <span className="filter-pill pressed">
          {focus.label}
          <button type="button" className="pill-clear" aria-label={translate('Wyczyść filtr: {0}', { 0: focus.label })} onClick={onFocusClear}>
            ×
          </button>
        </span>
      )}
      <FacetPill label={translate('Pasmo')} facets={facets?.bands ?? []} chosen={bands} set={fromStart(filter.setBands)} clearText={translate('Wszystkie pasma')} />
      <FacetPill label={translate('Emisja')} facets={facets?.modes ?? []} chosen={modes} set={fromStart(filter.setModes)} clearText={translate('Wszystkie emisje')} />
      <FacetPill
        label={translate('Profil')}
        facets={facets?.activities ?? []}
        chosen={activities}
        set={fromStart(filter.setActivities)}
        clearText={translate('Wszystkie profile')}
      />
      <PopupMenu
        label={translate('Potwierdzenie')}
        button={confirmationChoice === 'all' ? 'QSL ▾' : `QSL: ${CHOICE_LABELS[confirmationChoice].toLowerCase()}`}
        buttonClass="filter-pill"
        pressed={confirmationChoice !== 'all'}
      >
        {(close) =>
          (['all', 'confirmed', 'unconfirmed'] as const).map((choice) => (
            <button
              key={choice}
              type="button"
              role="menuitemradio"
              aria-checked={confirmationChoice === choice}
              onClick={() => {
                close();
                filter.setConfirmed(choice === 'confirmed');
                filter.setUnconfirmed(choice === 'unconfirmed');
                restart();
              }}
            >
              {CHOICE_LABELS[choice]}
            </button>
          ))
        }
      </PopupMenu>
      {confirmationChoice !== 'all' && (
        <button
          type="button"
          className="pill-clear"
          aria-label={translate('Wyczyść filtr: {0}', { 0: translate('Potwierdzenie') })}
          onClick={() => {
            filter.setConfirmed(false);
            filter.setUnconfirmed(false);
            restart();
          }}
        >
          ×
        </button>
      )}
      <button
        type="button"
        className="filter-pill star"
        aria-pressed={onlyNew}
        aria-label={translate('Tylko new one')}
        title={translate('Tylko new one')}
        onClick={() => {
          filter.setOnlyNew((v) => !v);
          restart();
        }}
      >
        ★
      </button>
    </div>
  );
}
