// The frame's section `export`: the programs and presets of the snapshot, the busy flag and the
// run wrapper.
export { ExportPackagesPage, type ExportPackagesPageProps } from '../import-export/ExportPackagesPage';
