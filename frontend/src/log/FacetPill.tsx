// A filter pill that opens a grid of facets (bands, modes, profiles…) with their counts.
import type { ReactNode } from 'react';
import { formatNumber, translate } from '../language';
import { PopupMenu } from '../kit/PopupMenu';
import { facetPillText, facetText, sameName, toggleFacet } from './tableLogic';
import type { Facet } from '../types/log';

export function FacetPill({
  label,
  facets,
  chosen,
  set,
  clearText,
  extraClass,
}: {
  label: string;
  facets: Facet[];
  chosen: string[];
  set: (names: string[]) => void;
  clearText: string;
  extraClass?: string;
}): ReactNode {
  // With nothing to choose from (yet, or in this log) the pill keeps its place, unpressable: the
  // facets arriving a moment after the page moved every control after it under the pointer.
  const empty = facets.length === 0 && chosen.length === 0;
  return (
    <>
      <PopupMenu
        label={label}
        button={facetPillText(label, facets, chosen)}
        buttonClass={['filter-pill', extraClass].filter(Boolean).join(' ')}
        pressed={chosen.length > 0}
        disabled={empty}
        panelClass="facet-menu"
        role="dialog"
      >
        {() => (
          <>
            <div className="facet-grid">
              {facets.map((facet) => (
                <button
                  key={facet.name}
                  type="button"
                  className={facet.count === 0 ? 'faded' : undefined}
                  aria-pressed={chosen.some((c) => sameName(c, facet.name))}
                  onClick={() => set(toggleFacet(chosen, facet.name))}
                >
                  {facetText(facet, facet.name)} <span className="facet-count">{formatNumber(facet.count)}</span>
                </button>
              ))}
            </div>
            <footer>
              <button type="button" disabled={chosen.length === 0} onClick={() => set([])}>
                {clearText}
              </button>
            </footer>
          </>
        )}
      </PopupMenu>
      {chosen.length > 0 && (
        <button type="button" className="pill-clear" aria-label={translate('Wyczyść filtr: {0}', { 0: label })} onClick={() => set([])}>
          ×
        </button>
      )}
    </>
  );
}
