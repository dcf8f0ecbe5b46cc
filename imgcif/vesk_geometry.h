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

#ifdef __cplusplus
}
#endif

#endif
