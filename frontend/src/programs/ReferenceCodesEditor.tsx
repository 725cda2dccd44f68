import type { Json } from '../bridge';
import type { Reference } from '../log/facts';
import { StubPanel } from '../stub';

export interface ReferenceCodesEditorProps {
  programs: Json[];
  references: Reference[];
  side: 'remote' | 'local';
  stationCall: string;
  compact?: boolean;
  onChange: (references: Reference[]) => void;
}

// The reference boxes of the award programs; the programs screens fill it in.
export function ReferenceCodesEditor(props: ReferenceCodesEditorProps) {
  return <StubPanel name="ReferenceCodesEditor">{<span data-side={props.side} hidden />}</StubPanel>;
}
