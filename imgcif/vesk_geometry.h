/* Vesk: goniometer and detector geometry, unit cell and orientation, from
 * the imgCIF axis descriptions.  Part of the imgCIF convenience layer
 * (include vesk_simple.h, which includes this header).
 *
 * Axes.  An axis is a row of "axis": its "type" (rotation, translation or
 * general, by the first letter), the unit "vector" it turns about or moves
 * along, the "offset" of its origin in the frame of the axis it is mounted
 * on ("depends_on"; "." or nothing is the laboratory frame).  The frame's
 * setting of an axis is in "diffrn_scan_frame_axis", the scan's start and
 * step in "diffrn_scan_axis".  Angles are in degrees, lengths in the
 * file's unit (millimetres in imgCIF).
 *
 * Positioners.  A positioner holds a chain of axes.  Driven to a ratio
 * (the fraction of the scan step: setting = start + increment * ratio) it
 * maps a point given in the frame of its innermost axis to the laboratory
 * frame: each axis, from the innermost to the outermost, turns (or moves)
 * the point together with every axis mounted on it, and then shifts it by
 * its own offset.  So a detector carried on a two-theta arm swings with
 * the arm, distance translation and all.  A goniometer is the positioner
 * of the experiment's measurement axes; a detector holds the positioner of
 * its own axes followed by the axes that span its pixel surface.
 *
 * Records belong to one thread at a time.  Operations return 0 or an OR
 * of error flags (vesk_alloc.h); a "reserved" argument other than 0 and a
 * null record are VESK_ERR_ARGUMENT, except for the free operations, which
 * accept null.  Output pointers may be null.  The handle operations
 * leave the cursor wherever their chain of lookups ended. */
#ifndef VESK_GEOMETRY_H
#define VESK_GEOMETRY_H

#include "vesk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VESK_ROTATION_AXIS = 0,
  VESK_TRANSLATION_AXIS = 1,
  VESK_GENERAL_AXIS = 2
} vesk_axis_type;

/* One axis of a positioner.  name and depends_on are owned by the
 * positioner; vector is a unit vector. */
typedef struct {
  const char *name;
  const char *depends_on; /* null or "." for the laboratory frame */
  double vector[3];
  double offset[3];
  double start;     /* setting at ratio 0 */
  double increment; /* change of the setting per unit of ratio */
  double setting;   /* the setting the matrix was last built for */
  vesk_axis_type type;
} vesk_axis_struct;

/* matrix[i][0..2] is the rotation, matrix[i][3] the translation, of the
 * whole chain at the current settings.  Once connected, axis[0] is the
 * innermost axis and axis[axes - 1] the one on the laboratory frame. */
typedef struct vesk_positioner_struct {
  double matrix[3][4];
  vesk_axis_struct *axis;
  size_t axes;
  int matrix_is_valid;
  int axes_are_connected;
} vesk_positioner_struct;

typedef vesk_positioner_struct *vesk_positioner;
typedef vesk_positioner_struct *vesk_goniometer;

/* ---- Axis descriptions in the file ---- */

/* vesk_get_axis_type: the type of the "axis" row whose "id" is axis_id,
 * by the first letter of its "type", in any case (R, T, G).  Errors:
 * VESK_ERR_NOTFOUND (no category, column, row or an empty type),
 * VESK_ERR_FORMAT (another letter). */
VESK_API int vesk_get_axis_type(vesk_handle handle, const char *axis_id,
                                vesk_axis_type *axis_type /* out */);

/* vesk_get_axis_vector, vesk_get_axis_offset: "vector[1]" to "vector[3]"
 * and "offset[1]" to "offset[3]" of that row, as reals ("?" and "." read
 * as 0).  Errors: VESK_ERR_NOTFOUND (a missing column or an empty cell),
 * VESK_ERR_FORMAT (not a number). */
VESK_API int vesk_get_axis_vector(vesk_handle handle, const char *axis_id,
                                  double *vector1 /* out */, double *vector2 /* out */,
                                  double *vector3 /* out */);
VESK_API int vesk_get_axis_offset(vesk_handle handle, const char *axis_id,
                                  double *offset1 /* out */, double *offset2 /* out */,
                                  double *offset3 /* out */);

/* vesk_get_axis_setting: *start is the frame's "angle" (rotation) or
 * "displacement" (translation) in the axis's row of
 * "diffrn_scan_frame_axis"; *increment the "angle_increment" or
 * "displacement_increment" of its row of "diffrn_scan_axis".  Errors:
 * VESK_ERR_FORMAT (a general axis), VESK_ERR_NOTFOUND (any category,
 * column or row missing). */
VESK_API int vesk_get_axis_setting(vesk_handle handle, unsigned int reserved,
                                   const char *axis_id, double *start /* out */,
                                   double *increment /* out */);

/* vesk_get_axis_reference_setting: the reference setting, 0 when none is
 * given.  Rotation: "reference_angle" of the frame's row, else of the
 * scan's row.  Translation: "reference_displacement", falling back to
 * "displacement", of the frame's row, else of the scan's row.  The
 * frame's row must exist, and the scan's row when it is consulted; a
 * value that is not a number reads as 0. */
VESK_API int vesk_get_axis_reference_setting(vesk_handle handle, unsigned int reserved,
                                             const char *axis_id, double *refsetting /* out */);

/* vesk_set_axis_setting: writes start into the frame's "angle" (or
 * "displacement"), and increment into its "angle_increment" (or
 * "displacement_increment") when that column already exists; then the
 * scan's "angle_start" = start, "angle_increment" = increment and
 * "angle_range" = increment (or the displacement ones).  Categories,
 * columns and rows are made as needed.  Errors: VESK_ERR_FORMAT (a
 * general axis) and those of the axis lookup. */
VESK_API int vesk_set_axis_setting(vesk_handle handle, unsigned int reserved,
                                   const char *axis_id, double start, double increment);

/* vesk_set_axis_reference_setting: writes "reference_angle" (or
 * "reference_displacement") in the axis's rows of both categories, made as
 * needed. */
VESK_API int vesk_set_axis_reference_setting(vesk_handle handle, unsigned int reserved,
                                             const char *axis_id, double refsetting);

/* ---- Positioners ---- */

/* vesk_make_positioner: a new positioner without axes (*positioner is
 * null on failure).  Errors: VESK_ERR_ARGUMENT, VESK_ERR_ALLOC. */
VESK_API int vesk_make_positioner(vesk_positioner *positioner /* out */);

/* vesk_free_positioner: frees the axes, their names and the record; a
 * null positioner is a success. */
VESK_API int vesk_free_positioner(vesk_positioner positioner);

/* vesk_add_positioner_axis: appends an axis; name and depends_on are
 * copied, the vector is normalised.  Errors: VESK_ERR_ARGUMENT (null
 * positioner or name, a type that is neither rotation nor translation, a
 * zero or non-finite vector), VESK_ERR_ALLOC (the axes are as they were). */
VESK_API int vesk_add_positioner_axis(vesk_positioner positioner, const char *name,
                                      const char *depends_on, vesk_axis_type type,
                                      double vector1, double vector2, double vector3,
                                      double offset1, double offset2, double offset3,
                                      double start, double increment);

/* vesk_read_positioner_axis: appends the axis axis_id as the file
 * describes it.  Its column "depends_on" must exist (an empty value is the
 * laboratory frame); missing offset columns mean no offset.  With
 * read_setting 0 start and increment are 0; otherwise they are the frame's
 * (vesk_get_axis_setting), and with a negative read_setting the start is
 * the reference setting. */
VESK_API int vesk_read_positioner_axis(vesk_handle handle, unsigned int reserved,
                                       vesk_positioner positioner, const char *axis_id,
                                       int read_setting);

/* vesk_connect_axes: orders the axes into one chain, innermost first
 * (names compared without case).  Errors: VESK_ERR_NOTFOUND when the axes
 * do not form one unbranched chain ending on the laboratory frame (a
 * missing parent, a branch or a cycle); the axes may then be partly
 * reordered and stay unconnected. */
VESK_API int vesk_connect_axes(vesk_positioner positioner);

/* vesk_calculate_position: the laboratory position of the point initial,
 * given in the innermost axis's frame, with every axis at start +
 * increment * ratio.  The chain's matrix is kept and reused while the
 * settings stay the same.  Errors: those of vesk_connect_axes. */
VESK_API int vesk_calculate_position(vesk_positioner positioner, unsigned int reserved,
                                     double ratio, double initial1, double initial2,
                                     double initial3, double *final1 /* out */,
                                     double *final2 /* out */, double *final3 /* out */);

/* vesk_calculate_initial_position: the inverse, the point in the innermost
 * frame that ends at final. */
VESK_API int vesk_calculate_initial_position(vesk_positioner positioner, unsigned int reserved,
                                             double ratio, double final1, double final2,
                                             double final3, double *initial1 /* out */,
                                             double *initial2 /* out */,
                                             double *initial3 /* out */);

/* ---- Goniometers ---- */

/* vesk_construct_goniometer: the positioner of the axes of the
 * experiment's measurement: the rows of "diffrn_measurement_axis" whose
 * "measurement_id" (or "id") is the "id" of the experiment's row of
 * "diffrn_measurement", each read with its frame settings, then connected.
 * On failure *goniometer is null.  Errors: VESK_ERR_ARGUMENT (null
 * output), those of the lookups and of vesk_connect_axes. */
VESK_API int vesk_construct_goniometer(vesk_handle handle, vesk_goniometer *goniometer /* out */);

/* vesk_free_goniometer: as vesk_free_positioner. */
VESK_API int vesk_free_goniometer(vesk_goniometer goniometer);

/* vesk_get_rotation_axis, vesk_get_rotation_range: the vector, or the
 * start and increment, of the scanned axis: the first rotation axis,
 * innermost first, whose increment is not 0.  Errors: VESK_ERR_NOTFOUND
 * (none). */
VESK_API int vesk_get_rotation_axis(vesk_goniometer goniometer, unsigned int reserved,
                                    double *vector1 /* out */, double *vector2 /* out */,
                                    double *vector3 /* out */);
VESK_API int vesk_get_rotation_range(vesk_goniometer goniometer, unsigned int reserved,
                                     double *start /* out */, double *increment /* out */);

/* vesk_rotate_vector: the vector initial turned by the chain's rotations
 * at ratio (translations and offsets do not move a direction). */
VESK_API int vesk_rotate_vector(vesk_goniometer goniometer, unsigned int reserved, double ratio,
                                double initial1, double initial2, double initial3,
                                double *final1 /* out */, double *final2 /* out */,
                                double *final3 /* out */);

/* vesk_get_reciprocal: the scattering vector of radiation of the given
 * wavelength diffracted along real (the beam runs along -z), brought back
 * into the crystal frame by the chain's rotations at ratio: the inverse
 * rotation of real / (|real| wavelength) + (0, 0, 1 / wavelength).
 * Errors: VESK_ERR_ARGUMENT (a wavelength not above 0, a zero real
 * vector). */
VESK_API int vesk_get_reciprocal(vesk_goniometer goniometer, unsigned int reserved, double ratio,
                                 double wavelength, double real1, double real2, double real3,
                                 double *reciprocal1 /* out */, double *reciprocal2 /* out */,
                                 double *reciprocal3 /* out */);


/* ---- Detectors ----
 * A detector record places every pixel of one detector element: the
 * positioner of the detector's axes ("diffrn_detector_axis") followed by
 * the one or two axes spanning the element's surface (the axis sets of
 * the element's array in "array_structure_list", precedence 1 the fast
 * axis, and their rows of "array_structure_list_axis").  Pixel indices
 * are reals: index2 runs along the fast axis, index1 along the slow one;
 * the centre of pixel 0 lies at the axis's displacement and its corners
 * at +-0.5.  The handle must outlive the record. */
typedef struct vesk_detector_struct {
  vesk_positioner positioner; /* owned: detector axes, then the surface axes */
  double displacement[2];     /* of pixel 0 along surface axis 0 (fast), 1 (slow) */
  double increment[2];        /* pixel step along surface axis 0 (fast), 1 (slow) */
  size_t axes;                /* number of surface axes, 1 or 2 */
  size_t index[2];            /* where each surface axis sits in positioner->axis */
  vesk_handle handle;         /* not owned */
  int element;
} vesk_detector_struct;

typedef vesk_detector_struct *vesk_detector;

/* vesk_construct_detector: builds the record of element element_number of
 * the experiment's detector from the metadata, without changing the file;
 * the detector axes stand at the frame's settings, the surface at its
 * "displacement".  vesk_construct_reference_detector: the same at the
 * reference settings and "reference_displacement" (where given).  On
 * failure *detector is null.  Errors: VESK_ERR_ARGUMENT (null output),
 * VESK_ERR_NOTFOUND (missing metadata), VESK_ERR_FORMAT (a precedence
 * other than 1 or 2, repeated, or no precedence 1), those of the axes. */
VESK_API int vesk_construct_detector(vesk_handle handle, vesk_detector *detector /* out */,
                                     unsigned int element_number);
VESK_API int vesk_construct_reference_detector(vesk_handle handle,
                                               vesk_detector *detector /* out */,
                                               unsigned int element_number);

/* vesk_require_detector, vesk_require_reference_detector: as the construct
 * forms, but first make what is missing: the experiment ("DIFFRN_ID" by
 * default) and its detector row, the array's surface axis sets (ELEMENT_X
 * for precedence 1, ELEMENT_Y for precedence 2, so that the record always
 * has two surface axes), their rows of "array_structure_list_axis" (axis
 * named as the set, displacement and increment 0) and
 * "diffrn_detector_axis".  The "axis" rows of the surface axes must exist.
 * The element's array identifier must exist. */
VESK_API int vesk_require_detector(vesk_handle handle, vesk_detector *detector /* out */,
                                   unsigned int element_number);
VESK_API int vesk_require_reference_detector(vesk_handle handle,
                                             vesk_detector *detector /* out */,
                                             unsigned int element_number);

/* vesk_free_detector: frees the positioner and the record; null is a
 * success. */
VESK_API int vesk_free_detector(vesk_detector detector);

/* vesk_update_pixel: drives the surface axes to pixel (index1, index2). */
VESK_API int vesk_update_pixel(vesk_detector detector, double index1, double index2);

/* vesk_get_pixel_coordinates: the laboratory position of the centre of
 * pixel (index1, index2), the detector axes at their settings. */
VESK_API int vesk_get_pixel_coordinates(vesk_detector detector, double index1, double index2,
                                        double *coordinate1 /* out */,
                                        double *coordinate2 /* out */,
                                        double *coordinate3 /* out */);

/* vesk_get_pixel_normal: the unit normal of the pixel, fast edge cross
 * slow edge.  vesk_get_detector_normal: the normal at pixel (0, 0).
 * Errors: VESK_ERR_UNDEFINED (a degenerate pixel: one surface axis, a
 * zero step, parallel axes). */
VESK_API int vesk_get_pixel_normal(vesk_detector detector, double index1, double index2,
                                   double *normal1 /* out */, double *normal2 /* out */,
                                   double *normal3 /* out */);
VESK_API int vesk_get_detector_normal(vesk_detector detector, double *normal1 /* out */,
                                      double *normal2 /* out */, double *normal3 /* out */);

/* vesk_get_detector_distance: the distance of the detector's plane from
 * the origin, |normal . position of pixel (0, 0)|. */
VESK_API int vesk_get_detector_distance(vesk_detector detector, double *distance /* out */);

/* vesk_get_pixel_area: the area of the pixel, and the area it presents to
 * the origin, measured at its first corner.  Errors:
 * VESK_ERR_NOTIMPLEMENTED (one surface axis), VESK_ERR_UNDEFINED (a
 * degenerate pixel, a corner at the origin). */
VESK_API int vesk_get_pixel_area(vesk_detector detector, double index1, double index2,
                                 double *area /* out */, double *projected_area /* out */);

/* vesk_get_inferred_pixel_size: |step| of surface axis axis_number (1 the
 * fast axis, 2 the slow; -1 the slowest, -2 the one before).  Errors:
 * VESK_ERR_ARGUMENT (no such axis). */
VESK_API int vesk_get_inferred_pixel_size(vesk_detector detector, int axis_number,
                                          double *psize /* out */);

/* vesk_get_beam_center: the pixel indices where the beam (the z axis)
 * meets the surface, and the same as lengths from pixel 0 (center1 =
 * index1 * slow step, center2 = index2 * fast step).  Errors:
 * VESK_ERR_NOTIMPLEMENTED (one surface axis), VESK_ERR_UNDEFINED (a
 * surface parallel to the beam or degenerate). */
VESK_API int vesk_get_beam_center(vesk_detector detector, double *index1 /* out */,
                                  double *index2 /* out */, double *center1 /* out */,
                                  double *center2 /* out */);

/* vesk_set_beam_center: rewrites the surface axes' "displacement" so that
 * the beam meets the surface at the given point, each coordinate given as
 * an index or (when the index pointer is null) as a centre, and records
 * the centre in "center_slow", "center_fast" and "center_units" "mm" of
 * the element's row of "diffrn_data_frame" when there is one.  The record
 * itself is not changed: construct a new one to see the move.
 * vesk_set_reference_beam_center: the same with "reference_displacement"
 * and the element's "reference_center_slow", "reference_center_fast" and
 * "reference_center_units" in "diffrn_detector_element".  Errors:
 * VESK_ERR_ARGUMENT (null detector, an index and its centre both null, a
 * centre given for an axis whose step is 0), VESK_ERR_NOTIMPLEMENTED (one
 * surface axis), those of vesk_get_beam_center and of the lookups. */
VESK_API int vesk_set_beam_center(vesk_detector detector, double *index1, double *index2,
                                  double *center1, double *center2);
VESK_API int vesk_set_reference_beam_center(vesk_detector detector, double *index1,
                                            double *index2, double *center1, double *center2);

/* ---- Unit cell and orientation matrix ----
 * Cells are six reals a, b, c, alpha, beta, gamma (lengths in the file's
 * unit, angles in degrees), in row 0 of "cell"; the orientation matrix is
 * nine reals row by row, "UB[1][1]" to "UB[3][3]" of row 0 of
 * "diffrn_orient_matrix".  Any array pointer may be null (its items are
 * then neither read nor written). */

/* vesk_get_unit_cell, vesk_get_reciprocal_cell: the cell and its standard
 * uncertainties ("length_a" ... "angle_gamma" and their "_esd" items; the
 * reciprocal forms "reciprocal_length_a" ...).  A missing column, an empty
 * or unreadable value reads as 0, and the column is made with "0" in it.
 * Errors: VESK_ERR_NOTFOUND (no "cell"). */
VESK_API int vesk_get_unit_cell(vesk_handle handle, double cell[6] /* out */,
                                double cell_esd[6] /* out */);
VESK_API int vesk_get_reciprocal_cell(vesk_handle handle, double cell[6] /* out */,
                                      double cell_esd[6] /* out */);

/* vesk_set_unit_cell, vesk_set_reciprocal_cell: writes them, making "cell"
 * and its columns as needed; an empty "entry_id" gets the experiment
 * identifier.  Errors: those of vesk_get_diffrn_id (the experiment must
 * exist); the first failing item ends the write. */
VESK_API int vesk_set_unit_cell(vesk_handle handle, double cell[6], double cell_esd[6]);
VESK_API int vesk_set_reciprocal_cell(vesk_handle handle, double cell[6], double cell_esd[6]);

/* vesk_compute_cell_volume: the volume of a direct cell,
 * a b c sqrt(1 - cos^2 alpha - cos^2 beta - cos^2 gamma
 * + 2 cos alpha cos beta cos gamma).  Errors: VESK_ERR_ARGUMENT (null
 * argument), VESK_ERR_UNDEFINED (angles no cell can have, or values that
 * are not numbers: the volume would not be a number, and nothing is
 * stored). */
VESK_API int vesk_compute_cell_volume(double cell[6], double *volume /* out */);

/* vesk_compute_reciprocal_cell: the reciprocal cell of a direct cell.
 * Errors: VESK_ERR_ARGUMENT (null argument, or a cell whose volume is not
 * greater than 0, NaN included: nothing is stored). */
VESK_API int vesk_compute_reciprocal_cell(double cell[6], double rcell[6] /* out */);

/* vesk_compute_cell_volume_esd, vesk_compute_reciprocal_cell_esd: the
 * volume or the reciprocal cell with standard uncertainties, propagated to
 * first order from those of the six cell parameters taken as independent
 * (angles and their uncertainties in degrees).  A parameter whose
 * uncertainty is 0 contributes nothing.  Errors: VESK_ERR_ARGUMENT (null
 * argument, an uncertainty that is negative or not a number, or a cell
 * whose volume is not greater than 0), VESK_ERR_UNDEFINED (angles no cell
 * can have, for the volume); nothing is stored on failure. */
VESK_API int vesk_compute_cell_volume_esd(double cell[6], double cell_esd[6],
                                          double *volume /* out */, double *volume_esd /* out */);
VESK_API int vesk_compute_reciprocal_cell_esd(double cell[6], double cell_esd[6],
                                              double rcell[6] /* out */,
                                              double rcell_esd[6] /* out */);

/* vesk_get_orientation_matrix: the matrix; a null ub_matrix only checks
 * that "diffrn_orient_matrix" exists.  Nothing is made.  Errors:
 * VESK_ERR_NOTFOUND (no category, a missing column: the positions before
 * it are filled). */
VESK_API int vesk_get_orientation_matrix(vesk_handle handle, double ub_matrix[9] /* out */);

/* vesk_set_orientation_matrix: writes the matrix, making the category and
 * its columns as needed; an empty "diffrn_id" gets the experiment
 * identifier. */
VESK_API int vesk_set_orientation_matrix(vesk_handle handle, double ub_matrix[9]);

#ifdef __cplusplus
}
#endif

#endif
