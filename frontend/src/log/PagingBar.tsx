// The bar under the table: which rows are shown, the page buttons and list, and the page size.
import { useMemo } from 'react';
import { translate } from '../language';
import type { Paging } from './useTableRows';
import { PAGE_SIZES, lastPageOffset, pageChoices, rangeText } from './tableLogic';

// `loading`: rows of another question are on their way; a read of the same page again keeps its range.
export function PagingBar({ paging, loading, loadError, shown, total }: { paging: Paging; loading: boolean; loadError: string; shown: number; total: number }) {
  const { offset, setOffset, limit, setLimit } = paging;
  const pages = Math.max(1, Math.ceil(total / limit));
  const currentPage = Math.floor(offset / limit) + 1;
  // A large log has tens of thousands of pages: the list offers a few dozen of them around the
  // current one, made once per page and count, not on every tick of a row's box.
  const pageOptions = useMemo(
    () =>
      pageChoices(currentPage, pages).map((page) => (
        <option key={page} value={page}>
          {page}
        </option>
      )),
    [currentPage, pages],
  );
  return (
    <nav className="paging-bar" aria-label={translate('Strony łączności')}>
      <span className="paging-range" role="status">
        {loading ? translate('Wczytywanie…') : loadError ? translate('Nie odświeżono') : rangeText(offset, shown, total)}
      </span>
      {total > limit && (
        <span className="paging-controls">
          <button type="button" aria-label={translate('Pierwsza strona')} disabled={loading || offset === 0} onClick={() => setOffset(0)}>
            «
          </button>
          <button type="button" disabled={loading || offset === 0} onClick={() => setOffset(Math.max(0, offset - limit))}>
            {translate('Poprzednia')}
          </button>
          <label>
            {translate('Strona')}{' '}
            <select
              aria-label={translate('Strona łączności')}
              value={currentPage}
              disabled={loading}
              onChange={(event) => setOffset((Number(event.target.value) - 1) * limit)}
            >
              {pageOptions}
            </select>{' '}
            {translate('z')} {pages}
          </label>
          <button type="button" disabled={loading || offset + limit >= total} onClick={() => setOffset(offset + limit)}>
            {translate('Następna')}
          </button>
          <button
            type="button"
            aria-label={translate('Ostatnia strona')}
            disabled={loading || offset + limit >= total}
            onClick={() => setOffset(lastPageOffset(total, limit))}
          >
            »
          </button>
        </span>
      )}
      <label className="page-size">
        {translate('Na stronie')}{' '}
        <select
          value={limit}
          onChange={(event) => {
            setLimit(Number(event.target.value));
            setOffset(0);
          }}
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
      </label>
    </nav>
  );
}
